#include "frame_spool.h"

#include <algorithm>
#include <bit>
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
constexpr uint32_t kSpoolFileMode = 0600;
constexpr size_t kMostFramesCompressing = 8;  // the frames are the caller's: no one else reads them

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
  // 18 characters, 16 hex digits and ".tmp" make 38, so the name and its terminator fit.
  char name[48];
  std::snprintf(name, sizeof name, "kestrix-gif-spool-%016llx.tmp", static_cast<unsigned long long>(value));
  return name;
}

// The rows and columns where a and b differ; left == right when nowhere.
RecordHead ChangedArea(const uint8_t* a, const uint8_t* b, int width, int height) {
  RecordHead head{0, 0, 0, 0, 0};
  const size_t row = size_t(width) * kBytesPerPixel;
  // Without a frame before, the whole frame counts as changed, so reading it back needs no earlier
  // pixels.
  if (!b) return RecordHead{0, 0, width, height, 0};
  int top = 0;
  while (top < height && std::memcmp(a + size_t(top) * row, b + size_t(top) * row, row) == 0) ++top;
  if (top == height) return head;
  // The loop below needs no bound: row top differs, so bottom stops at top + 1 at the latest.
  int bottom = height;
  while (std::memcmp(a + size_t(bottom - 1) * row, b + size_t(bottom - 1) * row, row) == 0) --bottom;
  int left = width, right = 0;
  // The bounds only widen, so each row is compared only outside them: with left at 10, a row first
  // differing at 4 moves it to 4, while one first differing at 12 stops at 10.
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

// Blue, green and red of opaque pixels, three bytes each, moved four pixels (three
// words) at a time: byte by byte, packing a frame cost half what LZ4 spends on it. The
// shifts take a word's first byte as its lowest, as little-endian processors load it;
// elsewhere the bytes are moved one by one.
constexpr bool kWordsLittleEndian = std::endian::native == std::endian::little;
constexpr uint32_t kOpaqueWord = uint32_t(kOpaque) << 24;

uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

void PackOpaqueRow(const uint8_t* in, size_t columns, uint8_t* out) {
  size_t x = 0;
  if constexpr (kWordsLittleEndian) {
    for (; x + 4 <= columns; x += 4, in += 4 * kBytesPerPixel, out += 4 * kOpaqueBytesPerPixel) {
      const uint32_t p0 = LoadWord(in), p1 = LoadWord(in + 4), p2 = LoadWord(in + 8), p3 = LoadWord(in + 12);
      StoreWord(out, (p0 & 0xFFFFFF) | p1 << 24);
      StoreWord(out + 4, (p1 >> 8 & 0xFFFF) | p2 << 16);
      StoreWord(out + 8, (p2 >> 16 & 0xFF) | p3 << 8);
    }
  }
  for (; x < columns; ++x, in += kBytesPerPixel, out += kOpaqueBytesPerPixel)
    std::memcpy(out, in, kOpaqueBytesPerPixel);
}

void UnpackOpaqueRow(const uint8_t* in, size_t columns, uint8_t* out) {
  size_t x = 0;
  if constexpr (kWordsLittleEndian) {
    for (; x + 4 <= columns; x += 4, in += 4 * kOpaqueBytesPerPixel, out += 4 * kBytesPerPixel) {
      const uint32_t w0 = LoadWord(in), w1 = LoadWord(in + 4), w2 = LoadWord(in + 8);
      StoreWord(out, (w0 & 0xFFFFFF) | kOpaqueWord);
      StoreWord(out + 4, w0 >> 24 | (w1 & 0xFFFF) << 8 | kOpaqueWord);
      StoreWord(out + 8, w1 >> 16 | (w2 & 0xFF) << 16 | kOpaqueWord);
      StoreWord(out + 12, w2 >> 8 | kOpaqueWord);
    }
  }
  for (; x < columns; ++x, in += kOpaqueBytesPerPixel, out += kBytesPerPixel) {
    std::memcpy(out, in, kOpaqueBytesPerPixel);
    out[3] = kOpaque;
  }
}

// The band's pixels, rows of the rectangle one after another, as stored.
void PackBand(const Shape& s, size_t b, const uint8_t* bgra, int width, uint8_t* out) {
  const size_t columns = size_t(s.head.right - s.head.left);
  for (size_t y = 0; y < s.Rows(b); ++y, out += s.rowBytes) {
    const uint8_t* in = bgra + ((size_t(s.Top(b)) + y) * size_t(width) + size_t(s.head.left)) * kBytesPerPixel;
    if (s.head.bytesPerPixel == int32_t(kBytesPerPixel))
      std::memcpy(out, in, s.rowBytes);
    else
      PackOpaqueRow(in, columns, out);
  }
}

void UnpackBand(const Shape& s, size_t b, const uint8_t* in, int width, uint8_t* frame) {
  const size_t columns = size_t(s.head.right - s.head.left);
  for (size_t y = 0; y < s.Rows(b); ++y, in += s.rowBytes) {
    uint8_t* out = frame + ((size_t(s.Top(b)) + y) * size_t(width) + size_t(s.head.left)) * kBytesPerPixel;
    if (s.head.bytesPerPixel == int32_t(kBytesPerPixel))
      std::memcpy(out, in, s.rowBytes);
    else
      UnpackOpaqueRow(in, columns, out);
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

struct FrameSpool::Pending {
  RecordHead head;
  std::vector<std::vector<uint8_t>> packed;  // each band's pixels as they are before coding
  std::vector<std::vector<uint8_t>> coded;   // each band's LZ4 bytes
  std::vector<uint32_t> sizes;               // each band's bytes in the file
  std::vector<std::future<void>> compressing;
};

SpoolCodec BestSpoolCodec() {
#ifdef KESTRIX_SPOOL_LZ4
  return SpoolCodec::kLz4;
#else
  return SpoolCodec::kStored;
#endif
}

FrameSpool::FrameSpool(const std::filesystem::path& folder, int width, int height, size_t threads, SpoolCodec codec,
                       uint64_t storedUpTo)
    : folder_(folder),
      path_(folder / RandomName()),
      width_(width),
      height_(height),
      threads_(threads),
      codec_(codec),
      stored_up_to_(storedUpTo) {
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
  helpers_.reset();  // its tasks done first: they compress into the pending frames
  platform::Files().close(file_);
  if (!removed_) platform::Files().remove(path_);
}

// work(b) for every band, on the helpers and this thread; every band is done before a
// failure is passed on, since the work refers to what the caller holds.
template <typename F>
void FrameSpool::ForEachBand(size_t bands, F work) {
  if (!StartHelpers(bands) || bands < 2) {
    for (size_t b = 0; b < bands; ++b) work(b);
    return;
  }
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

std::unique_ptr<FrameSpool::Pending> FrameSpool::FreeSlot() {
  if (free_.empty()) return std::make_unique<Pending>();
  std::unique_ptr<Pending> slot = std::move(free_.back());
  free_.pop_back();
  return slot;
}

// Frames of several bands are compressed on the helpers, and as many frames at once as
// keep them busy: a frame of few bands alone would leave most of them idle while the
// frames behind it wait.
bool FrameSpool::StartHelpers(size_t bands) {
  if (threads_ < 2 || bands < 2) return helpers_ != nullptr;
  if (!helpers_) {
    helpers_ = std::make_unique<WorkerPool>(threads_ - 1);
    depth_ = std::clamp<size_t>(threads_ / bands, 1, kMostFramesCompressing);
  }
  return true;
}

void FrameSpool::Put(const uint8_t* bgra, const uint8_t* previous, bool opaque) {
  RecordHead head = ChangedArea(bgra, previous, width_, height_);
  head.bytesPerPixel = int32_t(opaque ? kOpaqueBytesPerPixel : kBytesPerPixel);
  const Shape s(head);
  const SpoolCodec codec = packed_bytes_ < stored_up_to_ ? SpoolCodec::kStored : codec_;
  // Stored bands are written as they are packed: nothing for the helpers to do.
  const bool helped = codec != SpoolCodec::kStored && StartHelpers(s.bands);
  // Packed here, since the caller's pixels are theirs again once Put returns.
  std::unique_ptr<Pending> slot = FreeSlot();
  Pending& frame = *slot;
  frame.head = head;
  if (frame.packed.size() < s.bands) frame.packed.resize(s.bands), frame.coded.resize(s.bands);
  frame.sizes.assign(s.bands, 0);
  for (size_t b = 0; b < s.bands; ++b) {
    frame.packed[b].resize(s.RawBytes(b));
    PackBand(s, b, bgra, width_, frame.packed[b].data());
    packed_bytes_ += s.RawBytes(b);
  }
  pending_.push_back(std::move(slot));  // the slot keeps its place while it is pending
  for (size_t b = 0; b < s.bands; ++b) {
    auto compress = [&frame, s, b, codec] {
      const size_t coded = Compress(codec, frame.packed[b], s.RawBytes(b), frame.coded[b]);
      frame.sizes[b] = uint32_t(coded ? coded : s.RawBytes(b));
    };
    if (helped)
      frame.compressing.push_back(helpers_->Submit(compress));
    else
      compress();
  }
  while (pending_.size() > depth_) WriteOldest();
}

void FrameSpool::WriteOldest() {
  Pending& frame = *pending_.front();
  for (std::future<void>& band : frame.compressing) band.get();
  frame.compressing.clear();
  const Shape s(frame.head);
  needed_ = size_ + sizeof frame.head + s.bands * sizeof(uint32_t) +
            std::accumulate(frame.sizes.begin(), frame.sizes.end(), uint64_t(0));
  Write(&frame.head, sizeof frame.head);
  Write(frame.sizes.data(), s.bands * sizeof(uint32_t));
  for (size_t b = 0; b < s.bands; ++b)
    Write(frame.sizes[b] == s.RawBytes(b) ? frame.packed[b].data() : frame.coded[b].data(), frame.sizes[b]);
  ++written_;
  free_.push_back(std::move(pending_.front()));
  pending_.pop_front();
}

void FrameSpool::Rewind() {
  while (!pending_.empty()) WriteOldest();
  free_.clear();  // the second pass, which reads the frames back, holds frames of its own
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
  if (packed_.size() < s.bands) packed_.resize(s.bands);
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
