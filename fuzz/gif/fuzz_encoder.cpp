// AddGIFHeader and EncodeGIF on frames, depths, areas and output limits made from the
// input, into a buffer with a guard region past the limit. Nothing may be written at
// or past the limit, a refusal must leave the buffer as it was, and every stream both
// calls complete must decode with giflib to the frame's indices, clipped as the area
// says and limited to the palette.
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kestrix.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0x5A;
constexpr int kMaxSide = 96;

// Reads the input a field at a time; past its end every field is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() { return Byte() | Byte() << 8 | Byte() << 16 | Byte() << 24; }
  // Mostly small values, sometimes the edges of the 32-bit range.
  int32_t Edge() {
    static constexpr int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -65536, -1, 65535, 65536, INT32_MAX - 1, INT32_MAX};
    const uint32_t pick = Byte();
    if (pick < 16) return kExtremes[pick % 8];
    if (pick < 24) return int32_t(Word());
    return int32_t(Byte()) - 16;
  }
  const uint8_t* Rest(size_t& count) {
    count = size_ - at_;
    return data_ + at_;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

int StorageBits(int depth) { return depth <= 2 ? depth : depth <= 4 ? 4 : 8; }

// Pixel (column, row) of the packed rows as the format's storage rules give it.
int PixelAt(const std::vector<uint8_t>& packed, int rowBytes, int depth, int column, int row) {
  const int bits = StorageBits(depth);
  const int bit = column * bits;
  const int value = packed[size_t(row) * rowBytes + bit / 8] >> (8 - bit % 8 - bits) & ((1 << bits) - 1);
  return std::min(value, (1 << depth) - 1);
}

struct MemoryInput {
  const uint8_t* bytes;
  size_t size, at;
};

int ReadMemory(GifFileType* gif, GifByteType* to, int count) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t n = std::min(size_t(count), in->size - in->at);
  std::memcpy(to, in->bytes + in->at, n);
  in->at += n;
  return int(n);
}

// The 32-bit clip of one axis, as the header documents it: [max(from, 0), min(to, size)).
void Clip(int32_t from, int32_t to, int32_t size, int64_t& first, int64_t& count) {
  first = std::max<int64_t>(from, 0);
  count = std::max<int64_t>(std::min<int64_t>(to, std::max(size, 0)) - first, 0);
}

void CheckDecodes(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& packed, int rowBytes,
                  int depth, int32_t width, int32_t height, const Rect* area) {
  int64_t left = 0, top = 0, columns = std::max(width, 0), rows = std::max(height, 0);
  if (area) {
    Clip(area->left, area->right, width, left, columns);
    Clip(area->top, area->bottom, height, top, rows);
  }
  // giflib gives no raster for an image without pixels.
  if (columns == 0 || rows == 0) return;
  MemoryInput in{stream.data(), stream.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&in, ReadMemory, &error);
  if (!gif) std::abort();
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1) std::abort();
  const SavedImage& image = gif->SavedImages[0];
  if (image.ImageDesc.Width != columns || image.ImageDesc.Height != rows) std::abort();
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < columns; ++c)
      if (image.RasterBits[r * columns + c] != PixelAt(packed, rowBytes, depth, int(left + c), int(top + r)))
        std::abort();
  DGifCloseFile(gif, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int depth = int(1 + in.Byte() % 8);
  const int32_t width = int32_t(in.Byte() % kMaxSide);
  const int32_t height = int32_t(in.Byte() % kMaxSide);
  const uint32_t flags = in.Byte();
  const bool interlaced = flags & 1;
  const bool withArea = flags & 2;
  const bool withComment = flags & 4;
  const Rect area = {in.Edge(), in.Edge(), in.Edge(), in.Edge()};
  const int32_t left = in.Edge(), top = in.Edge();
  const int32_t transparent = int32_t(in.Byte()) - 128;
  const int32_t disposal = int32_t(in.Byte());
  const int32_t delay = int32_t(in.Byte()) - 16;
  const int32_t loops = int32_t(in.Byte() % 4);
  const int32_t paletteCount = int32_t(in.Byte()) + 1;
  // Room before the limit: around the 1024 bytes both writers ask for, or more.
  const uint32_t roomHigh = in.Byte();
  const size_t room = 1000 + (roomHigh << 4 | in.Byte() >> 4);

  const int rowBytes = (width * StorageBits(depth) + 7) / 8 + int(flags >> 5);
  std::vector<uint8_t> packed(size_t(std::max(rowBytes, 1)) * std::max(height, 1), 0);
  size_t restSize = 0;
  const uint8_t* rest = in.Rest(restSize);
  for (size_t i = 0; i < packed.size() && restSize > 0; ++i) packed[i] = rest[i % restSize];
  std::vector<uint8_t> palette(size_t(paletteCount) * 4);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 29);
  const uint8_t comment[3] = {3, 'f', 'z'};

  std::vector<uint8_t> buffer(room + kGuard, kGuardByte);
  uint8_t* const limit = buffer.data() + room;
  uint8_t* at = buffer.data();
  const int32_t headed = AddGIFHeader(&at, limit, width, height, depth, 0, withComment ? comment : nullptr, loops,
                                      palette.data(), paletteCount);
  if (headed != 0) {
    if (headed != 7 || at != buffer.data()) std::abort();
    for (uint8_t b : buffer)
      if (b != kGuardByte) std::abort();
    return 0;
  }
  uint8_t* const frameStart = at;
  const int32_t result = EncodeGIF(&at, limit, width, height, depth, interlaced, transparent, disposal, delay,
                                   left, top, withArea ? &area : nullptr, packed.data(), rowBytes);
  for (size_t i = room; i < buffer.size(); ++i)
    if (buffer[i] != kGuardByte) std::abort();
  if (at > limit || at < frameStart) std::abort();
  if (result == -108 && at != frameStart) std::abort();
  if (result != 0 && result != 7 && result != -108) std::abort();
  if (result != 0) return 0;
  // A complete frame leaves a byte for the trailer.
  if (at >= limit) std::abort();
  AddGIF89aTrailer(buffer.data(), int32_t(at - buffer.data()));
  const std::vector<uint8_t> stream(buffer.data(), at + 1);
  CheckDecodes(stream, packed, rowBytes, depth, width, height, withArea ? &area : nullptr);
  return 0;
}
