#include "frame_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <numeric>
#include <random>
#include <string>

#ifdef KESTRIX_SPOOL_LZ4
#  include <lz4.h>
#endif

#include "bgra_frames.h"
#include "kestrix/media/error.h"

namespace kestrix::media::gif {

namespace {

constexpr size_t kOpaqueBytesPerPixel = 3;  // alpha is left out when it is 255 throughout
// Bands of about this many bytes before coding: LZ4 finds a band's repeats within 64 KiB
// behind, so larger bands gain little, and a frame's bands spread over the threads.
constexpr size_t kBandBytes = size_t(256) << 10;
constexpr uint32_t kSpoolFileMode = 0600;  // the frames are the caller's: no one else reads them

// Each frame's record: the changed rectangle's left, top, right and bottom (right
// exclusive; left == right when nothing changed), the bytes a pixel, 3 or 4; then the
// bytes each band takes in the file, then the bands. A band that takes its raw size is
// stored as it is.
struct RecordHead {
  int32_t left, top, right, bottom;
  int32_t bytesPerPixel;
};

// A record's shape: its rectangle cut into bands of whole rows.
struct Shape {
  RecordHead head;
  size_t rowBytes = 0;  // of the rectangle, as stored
  size_t bandRows = 1;
  size_t bands = 0;

  explicit Shape(const RecordHead& h) : head(h) {
    const size_t columns = size_t(h.right - h.left), rows = size_t(h.bottom - h.top);
    rowBytes = columns * size_t(h.bytesPerPixel);
    if (rowBytes == 0) return;
    bandRows = std::max<size_t>(1, kBandBytes / rowBytes);
    bands = (rows + bandRows - 1) / bandRows;
  }
  int Top(size_t b) const { return head.top + int(b * bandRows); }
  size_t Rows(size_t b) const { return std::min(bandRows, size_t(head.bottom - Top(b))); }
  size_t RawBytes(size_t b) const { return Rows(b) * rowBytes; }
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

bool Plausible(const RecordHead& h, int width, int height) {
  return (h.bytesPerPixel == int32_t(kBytesPerPixel) || h.bytesPerPixel == int32_t(kOpaqueBytesPerPixel)) &&
         0 <= h.left && h.left <= h.right && h.right <= width && 0 <= h.top && h.top <= h.bottom &&
         h.bottom <= height;
}

// The band's pixels, rows of the rectangle one after another, as stored.
void PackBand(const Shape& s, size_t b, const uint8_t* bgra, int width, uint8_t* out) {
  const size_t columns = size_t(s.head.right - s.head.left);
  for (size_t y = 0; y < s.Rows(b); ++y) {
    const uint8_t* in = bgra + ((size_t(s.Top(b)) + y) * size_t(width) + size_t(s.head.left)) * kBytesPerPixel;
    if (s.head.bytesPerPixel == int32_t(kBytesPerPixel)) {
      std::memcpy(out, in, s.rowBytes);
      out += s.rowBytes;
      continue;
    }
    for (size_t x = 0; x < columns; ++x, in += kBytesPerPixel, out += kOpaqueBytesPerPixel)
      std::memcpy(out, in, kOpaqueBytesPerPixel);
  }
}

void UnpackBand(const Shape& s, size_t b, const uint8_t* in, int width, uint8_t* frame) {
  const size_t columns = size_t(s.head.right - s.head.left);
  for (size_t y = 0; y < s.Rows(b); ++y) {
    uint8_t* out = frame + ((size_t(s.Top(b)) + y) * size_t(width) + size_t(s.head.left)) * kBytesPerPixel;
    if (s.head.bytesPerPixel == int32_t(kBytesPerPixel)) {
      std::memcpy(out, in, s.rowBytes);
      in += s.rowBytes;
      continue;
    }
    for (size_t x = 0; x < columns; ++x, in += kOpaqueBytesPerPixel, out += kBytesPerPixel) {
      std::memcpy(out, in, kOpaqueBytesPerPixel);
      out[3] = kOpaque;
    }
  }
}

// The band's bytes coded into out; their size, or 0 when coding does not make them smaller.
size_t Compress(SpoolCodec codec, const std::vector<uint8_t>& in, size_t size, std::vector<uint8_t>& out) {
#ifdef KESTRIX_SPOOL_LZ4
  if (codec == SpoolCodec::kLz4) {
    out.resize(size_t(LZ4_compressBound(int(size))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                       int(size), int(out.size()));
    if (n > 0 && size_t(n) < size) return size_t(n);
  }
#else
  (void)codec, (void)in, (void)size, (void)out;
#endif
  return 0;
}

// Whether in, size bytes, decodes to exactly raw bytes at out.
bool Decompress(const uint8_t* in, size_t size, uint8_t* out, size_t raw) {
#ifdef KESTRIX_SPOOL_LZ4
  return LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), int(size), int(raw)) ==
         int(raw);
#else
  (void)in, (void)size, (void)out, (void)raw;
  return false;  // every band of this build is stored as it is
#endif
}

[[noreturn]] void Damaged(const std::filesystem::path& path) {
  ThrowSystemError(path.string() + ": reading the spool file back: it is damaged", EIO);
}

}  // namespace

SpoolCodec BestSpoolCodec() {
#ifdef KESTRIX_SPOOL_LZ4
  return SpoolCodec::kLz4;
#else
  return SpoolCodec::kStored;
#endif
}

FrameSpool::FrameSpool(const std::filesystem::path& folder, int width, int height, size_t threads, SpoolCodec codec)
    : folder_(folder), path_(folder / RandomName()), width_(width), height_(height), threads_(threads), codec_(codec) {
  if (const int error = platform::Files().create_new(path_, kSpoolFileMode, &file_)) {
    const size_t frame_bytes = size_t(width) * size_t(height) * kBytesPerPixel;
    ThrowSystemError("cannot make the GIF's spool file in " + folder.string() + ", which needs up to " +
                         std::to_string(frame_bytes) + " bytes a frame of " + std::to_string(width) + "x" +
                         std::to_string(height) + " there",
                     error);
  }
  // Removing an open file works on POSIX and leaves nothing behind even if the process
  // is killed; where it fails (Windows) the destructor removes it.
  removed_ = platform::Files().remove(path_) == 0;
}

FrameSpool::~FrameSpool() {
  helpers_.reset();
  platform::Files().close(file_);
  if (!removed_) platform::Files().remove(path_);
}

// work(b) for every band, on the helpers and this thread; every band is done before a
// failure is passed on, since the work refers to what the caller holds. The helpers
// start with the first frame of several bands, as many as it has: a clip of small
// frames starts none.
template <typename F>
void FrameSpool::ForEachBand(size_t bands, F work) {
  if (threads_ < 2 || bands < 2) {
    for (size_t b = 0; b < bands; ++b) work(b);
    return;
  }
  if (!helpers_) helpers_ = std::make_unique<WorkerPool>(std::min(threads_, bands) - 1);
  std::vector<std::future<void>> done;
  done.reserve(bands - 1);
  for (size_t b = 1; b < bands; ++b) done.push_back(helpers_->Submit([&work, b] { work(b); }));
  std::exception_ptr failure;
  try {
    work(0);
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::future<void>& d : done) {
    try {
      d.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void FrameSpool::Write(const void* data, size_t size) {
  if (const int error = platform::Files().write_at(file_, data, size, size_))
    ThrowSystemError("the GIF's spool file in " + folder_.string() + " needs more than " + std::to_string(needed_) +
                         " bytes there, at frame " + std::to_string(written_ + 1),
                     error);
  size_ += size;
}

void FrameSpool::Read(void* data, size_t size) {
  size_t got = 0;
  const int error = platform::Files().read_at(file_, data, size, at_, &got);
  if (error || got != size) ThrowSystemError(path_.string() + ": reading the spool file back", error ? error : EIO);
  at_ += size;
}

void FrameSpool::Put(const uint8_t* bgra, const uint8_t* previous, bool opaque) {
  RecordHead head = ChangedArea(bgra, previous, width_, height_);
  head.bytesPerPixel = int32_t(opaque ? kOpaqueBytesPerPixel : kBytesPerPixel);
  const Shape s(head);
  if (packed_.size() < s.bands) packed_.resize(s.bands), coded_.resize(s.bands);
  sizes_.resize(s.bands);
  ForEachBand(s.bands, [&](size_t b) {
    packed_[b].resize(s.RawBytes(b));
    PackBand(s, b, bgra, width_, packed_[b].data());
    const size_t coded = Compress(codec_, packed_[b], s.RawBytes(b), coded_[b]);
    sizes_[b] = uint32_t(coded ? coded : s.RawBytes(b));
  });
  needed_ = size_ + sizeof head + s.bands * sizeof(uint32_t) +
            std::accumulate(sizes_.begin(), sizes_.end(), uint64_t(0));
  Write(&head, sizeof head);
  Write(sizes_.data(), s.bands * sizeof(uint32_t));
  for (size_t b = 0; b < s.bands; ++b)
    Write(sizes_[b] == s.RawBytes(b) ? packed_[b].data() : coded_[b].data(), sizes_[b]);
  ++written_;
}

void FrameSpool::Rewind() {
  at_ = 0;
  read_ = 0;
}

bool FrameSpool::Next(uint8_t* frame, const uint8_t* previous) {
  if (read_ == written_) return false;
  RecordHead head{};
  Read(&head, sizeof head);
  if (!Plausible(head, width_, height_)) Damaged(path_);
  const Shape s(head);
  const bool whole = head.left == 0 && head.top == 0 && head.right == width_ && head.bottom == height_;
  if (!whole) std::memcpy(frame, previous, size_t(width_) * size_t(height_) * kBytesPerPixel);
  sizes_.resize(s.bands);
  Read(sizes_.data(), s.bands * sizeof(uint32_t));
  std::vector<size_t> starts(s.bands);
  size_t total = 0;
  for (size_t b = 0; b < s.bands; ++b) {
    if (sizes_[b] > s.RawBytes(b)) Damaged(path_);
    starts[b] = total;
    total += sizes_[b];
  }
  body_.resize(total);
  Read(body_.data(), total);
  if (packed_.size() < s.bands) packed_.resize(s.bands), coded_.resize(s.bands);
  ForEachBand(s.bands, [&](size_t b) {
    const uint8_t* in = body_.data() + starts[b];
    if (sizes_[b] != s.RawBytes(b)) {
      packed_[b].resize(s.RawBytes(b));
      if (!Decompress(in, sizes_[b], packed_[b].data(), s.RawBytes(b))) Damaged(path_);
      in = packed_[b].data();
    }
    UnpackBand(s, b, in, width_, frame);
  });
  ++read_;
  return true;
}

}  // namespace kestrix::media::gif
