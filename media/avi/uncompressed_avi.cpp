/*
 * Builds a whole AVI in memory: one video stream of 24-bit uncompressed frames, with an idx1 index
 * after the media. The arguments are checked first, then RiffWriter appends the header lists, the
 * frames and the index in file order. Open and Close bracket each chunk and have to nest, because
 * Close takes everything written since its Open as the contents. The offsets noted while frames
 * are written become the index entries.
 */
#include "kestrix/media/uncompressed_avi.h"

#include <cstring>
#include <string>

#include "kestrix/media/error.h"

namespace kestrix::media {

namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint32_t kBitsPerPixel = 24;

// Little-endian fields appended to a byte string, with the chunk sizes patched in
// once a chunk's contents are known.
class RiffWriter {
 public:
  void Id(const char* fourcc) { bytes_.insert(bytes_.end(), fourcc, fourcc + 4); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  void U16(uint16_t v) {
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
  }
  void Bytes(const uint8_t* data, size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
  // Opens a chunk (or a list, with its type) and returns where its size goes.
  size_t Open(const char* id, const char* type = nullptr) {
    Id(id);
    const size_t at = bytes_.size();
    U32(0);
    // The type follows the size field, so it counts towards the list's size.
    if (type) Id(type);
    return at;
  }
  void Close(size_t at) {
    // The 4 bytes of the size field are left out. With the field at 4 and 15 bytes written, the
    // size is 7, and a pad byte follows that only the enclosing lists count.
    const uint32_t size = uint32_t(bytes_.size() - at - 4);
    std::memcpy(bytes_.data() + at, &size, 4);  // the build machines are little-endian
    if (size & 1) bytes_.push_back(0);
  }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::vector<uint8_t> UncompressedAvi(int width, int height, int fps, const std::vector<std::vector<uint8_t>>& frames) {
  if (width < 1 || height < 1 || fps < 1)
    throw Error(ErrorKind::kArgument, "an AVI of " + std::to_string(width) + "x" + std::to_string(height) +
                                          " frames at " + std::to_string(fps) + " a second");
  // A width of 5 gives 15 bytes of pixels and a row of 16; a width of 4 gives 12 and needs no
  // padding.
  const uint64_t row = (uint64_t(width) * 3 + 3) & ~uint64_t(3);  // DIB rows end on 4 bytes
  // The extra frame keeps the limit on the frame size in force even when there are no frames.
  const uint64_t whole = row * uint64_t(height) * (frames.size() + 1);
  if (whole > UINT32_MAX) throw Error(ErrorKind::kArgument, "an AVI past 4 GiB");
  const uint32_t frame_bytes = uint32_t(row * uint64_t(height));
  const uint32_t count = uint32_t(frames.size());
  // The copy loop below reads rows without bounds checks and relies on this: 4 bytes a pixel and
  // no row padding, so 40 bytes for 5x2.
  for (const auto& frame : frames)
    if (frame.size() != size_t(width) * size_t(height) * 4)
      throw Error(ErrorKind::kArgument, "a frame of " + std::to_string(frame.size()) + " bytes in an AVI of " +
                                            std::to_string(width) + "x" + std::to_string(height));

  RiffWriter w;
  const size_t riff = w.Open("RIFF", "AVI ");
  const size_t hdrl = w.Open("LIST", "hdrl");
  const size_t avih = w.Open("avih");
  // Rounds down, 33333 for 30 a second; the exact rate is in the stream header as rate over scale.
  w.U32(1000000u / uint32_t(fps));  // microseconds per frame
  w.U32(frame_bytes * uint32_t(fps));
  w.U32(0);
  w.U32(kAvifHasIndex);
  w.U32(count);
  w.U32(0);
  w.U32(1);  // streams
  w.U32(frame_bytes);
  w.U32(uint32_t(width));
  w.U32(uint32_t(height));
  for (int i = 0; i < 4; ++i) w.U32(0);
  w.Close(avih);
  const size_t strl = w.Open("LIST", "strl");
  const size_t strh = w.Open("strh");
  w.Id("vids");
  w.Id("DIB ");
  w.U32(0);  // flags
  w.U16(0);  // priority
  w.U16(0);  // language
  w.U32(0);  // initial frames
  w.U32(1);  // scale
  w.U32(uint32_t(fps));
  w.U32(0);  // start
  w.U32(count);
  w.U32(frame_bytes);
  w.U32(0xFFFFFFFFu);  // quality: default
  w.U32(0);            // sample size
  w.U16(0);
  w.U16(0);
  w.U16(uint16_t(width));
  w.U16(uint16_t(height));
  w.Close(strh);
  const size_t strf = w.Open("strf");
  // The size of this header, which is also all the strf chunk holds.
  w.U32(40);
  w.U32(uint32_t(width));
  w.U32(uint32_t(height));  // positive: rows bottom first
  w.U16(1);
  w.U16(kBitsPerPixel);
  w.U32(0);  // BI_RGB
  w.U32(frame_bytes);
  for (int i = 0; i < 4; ++i) w.U32(0);
  w.Close(strf);
  w.Close(strl);
  w.Close(hdrl);

  const size_t movi = w.Open("LIST", "movi");
  const size_t movi_data = movi + 4;  // index offsets count from the "movi" type
  std::vector<uint32_t> offsets;
  // Reused for each frame. It starts zeroed and the loop never writes the row padding, so those
  // bytes stay zero.
  std::vector<uint8_t> dib(frame_bytes);
  for (const auto& frame : frames) {
    for (int y = 0; y < height; ++y) {
      // Input rows run top first, so output row 0 takes the last one.
      const uint8_t* in = frame.data() + size_t(height - 1 - y) * size_t(width) * 4;
      uint8_t* out = dib.data() + size_t(y) * size_t(row);
      // Drops each pixel's fourth byte and keeps the order of the others, so input must already be
      // blue, green, red.
      for (int x = 0; x < width; ++x) std::memcpy(out + x * 3, in + x * 4, 3);
    }
    // Taken before Open, so it points at the chunk's header. For 2x2 frames of 16 bytes the
    // offsets are 4, then 28.
    offsets.push_back(uint32_t(w.size() - movi_data));
    const size_t chunk = w.Open("00db");
    w.Bytes(dib.data(), dib.size());
    w.Close(chunk);
  }
  w.Close(movi);
  const size_t idx1 = w.Open("idx1");
  for (uint32_t offset : offsets) {
    w.Id("00db");
    w.U32(kAviifKeyframe);
    w.U32(offset);
    w.U32(frame_bytes);
  }
  w.Close(idx1);
  w.Close(riff);
  return w.bytes();
}

}  // namespace kestrix::media
