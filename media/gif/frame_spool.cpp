#include "frame_spool.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "bgra_frames.h"
#include "kestrix/media/error.h"

namespace kestrix::media::gif {

namespace {

constexpr size_t kOpaqueBytesPerPixel = 3;  // alpha is left out when it is 255 throughout
constexpr size_t kFileBuffer = size_t(1) << 20;

// Each frame's record: the changed rectangle's left, top, right and bottom (right
// exclusive; left == right when nothing changed), then the bytes a pixel, 3 or 4.
struct RecordHead {
  int32_t left, top, right, bottom;
  int32_t bytesPerPixel;
};

std::string RandomName() {
  std::random_device device;
  const uint64_t value = (uint64_t(device()) << 32) ^ device();
  char name[48];
  std::snprintf(name, sizeof name, "kestrix-gif-spool-%016llx.tmp", static_cast<unsigned long long>(value));
  return name;
}

// The rows and columns where a and b differ; left == right when nowhere.
RecordHead ChangedArea(const uint8_t* a, const uint8_t* b, int width, int height) {
  RecordHead head{0, 0, 0, 0, 0};
  const size_t row = size_t(width) * kBytesPerPixel;
  if (!b) return RecordHead{0, 0, width, height, 0};
  int top = 0;
  while (top < height && std::memcmp(a + size_t(top) * row, b + size_t(top) * row, row) == 0) ++top;
  if (top == height) return head;
  int bottom = height;
  while (std::memcmp(a + size_t(bottom - 1) * row, b + size_t(bottom - 1) * row, row) == 0) --bottom;
  int left = width, right = 0;
  for (int y = top; y < bottom; ++y) {
    const uint8_t* pa = a + size_t(y) * row;
    const uint8_t* pb = b + size_t(y) * row;
    int x = 0;
    while (x < left && std::memcmp(pa + size_t(x) * kBytesPerPixel, pb + size_t(x) * kBytesPerPixel,
                                   kBytesPerPixel) == 0)
      ++x;
    left = std::min(left, x);
    int r = width;
    while (r > right && std::memcmp(pa + size_t(r - 1) * kBytesPerPixel, pb + size_t(r - 1) * kBytesPerPixel,
                                    kBytesPerPixel) == 0)
      --r;
    right = std::max(right, r);
  }
  return RecordHead{left, top, right, bottom, 0};
}

}  // namespace

FrameSpool::FrameSpool(const std::filesystem::path& folder, int width, int height)
    : path_(folder / RandomName()), width_(width), height_(height), row_(size_t(width) * kBytesPerPixel) {
  file_ = std::fopen(path_.string().c_str(), "wb+");
  if (!file_) ThrowSystemError(path_.string() + ": cannot make the spool file", errno);
  std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
  // Removing an open file works on POSIX and leaves nothing behind even if the process
  // is killed; where it fails (Windows) the destructor removes it.
  std::error_code ec;
  removed_ = std::filesystem::remove(path_, ec);
}

FrameSpool::~FrameSpool() {
  std::fclose(file_);
  if (!removed_) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

void FrameSpool::WriteBytes(const void* data, size_t size) {
  if (std::fwrite(data, 1, size, file_) != size) ThrowSystemError(path_.string() + ": writing the spool file", errno);
}

void FrameSpool::ReadBytes(void* data, size_t size) {
  if (std::fread(data, 1, size, file_) != size) {
    const int code = std::ferror(file_) ? errno : EIO;
    ThrowSystemError(path_.string() + ": reading the spool file", code);
  }
}

void FrameSpool::Put(const uint8_t* bgra, const uint8_t* previous, bool opaque) {
  RecordHead head = ChangedArea(bgra, previous, width_, height_);
  head.bytesPerPixel = int32_t(opaque ? kOpaqueBytesPerPixel : kBytesPerPixel);
  WriteBytes(&head, sizeof head);
  const size_t columns = size_t(head.right - head.left);
  for (int y = head.top; y < head.bottom && columns > 0; ++y) {
    const uint8_t* in = bgra + (size_t(y) * size_t(width_) + size_t(head.left)) * kBytesPerPixel;
    if (!opaque) {
      WriteBytes(in, columns * kBytesPerPixel);
      continue;
    }
    uint8_t* out = row_.data();
    for (size_t x = 0; x < columns; ++x, in += kBytesPerPixel, out += kOpaqueBytesPerPixel)
      std::memcpy(out, in, kOpaqueBytesPerPixel);
    WriteBytes(row_.data(), columns * kOpaqueBytesPerPixel);
  }
  ++written_;
}

void FrameSpool::Rewind() {
  if (std::fflush(file_) != 0) ThrowSystemError(path_.string() + ": writing the spool file", errno);
  std::rewind(file_);
  read_ = 0;
}

bool FrameSpool::Next(uint8_t* frame, const uint8_t* previous) {
  if (read_ == written_) return false;
  RecordHead head{};
  ReadBytes(&head, sizeof head);
  const size_t columns = size_t(head.right - head.left);
  const bool whole = head.left == 0 && head.top == 0 && head.right == width_ && head.bottom == height_;
  if (!whole) std::memcpy(frame, previous, size_t(width_) * size_t(height_) * kBytesPerPixel);
  for (int y = head.top; y < head.bottom && columns > 0; ++y) {
    uint8_t* out = frame + (size_t(y) * size_t(width_) + size_t(head.left)) * kBytesPerPixel;
    if (head.bytesPerPixel == int32_t(kBytesPerPixel)) {
      ReadBytes(out, columns * kBytesPerPixel);
      continue;
    }
    ReadBytes(row_.data(), columns * kOpaqueBytesPerPixel);
    const uint8_t* in = row_.data();
    for (size_t x = 0; x < columns; ++x, in += kOpaqueBytesPerPixel, out += kBytesPerPixel) {
      std::memcpy(out, in, kOpaqueBytesPerPixel);
      out[3] = kOpaque;
    }
  }
  ++read_;
  return true;
}

}  // namespace kestrix::media::gif
