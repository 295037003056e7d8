// The RIFF vocabulary of the AVI metadata code: chunk IDs, form and list types, and the
// little-endian fields every chunk header is made of.
#ifndef KX_AVI_RIFF_H
#define KX_AVI_RIFF_H

#include <cstdint>
#include <cstring>

namespace kx::avi {

// A chunk ID, form type or list type as the 32-bit word its four bytes make when read
// little-endian, so that comparing words compares the characters in file order.
constexpr uint32_t FourCC(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

inline constexpr uint32_t kRiffId = FourCC("RIFF");
inline constexpr uint32_t kListId = FourCC("LIST");
inline constexpr uint32_t kJunqId = FourCC("JUNQ");  // our own free space, reusable
inline constexpr uint32_t kJunkId = FourCC("JUNK");  // padding of any writer, never reused
inline constexpr uint32_t kAviForm = FourCC("AVI ");
inline constexpr uint32_t kAvixForm = FourCC("AVIX");  // OpenDML extension form
inline constexpr uint32_t kMoviList = FourCC("movi");
inline constexpr uint32_t kHdrlList = FourCC("hdrl");
inline constexpr uint32_t kStrlList = FourCC("strl");
inline constexpr uint32_t kStrhId = FourCC("strh");
inline constexpr uint32_t kIavsType = FourCC("iavs");  // interleaved audio-video stream

// A guard: a chunk of ours whose 8 data bytes are a "JUNK" header. A chunk walker steps
// over it as one leaf and reads the chunks behind it. A resync scanner, which reads the
// bytes after the media list one offset at a time for anything shaped like a chunk
// header, meets the "JUNK" header first and skips the bytes it counts: the chunks
// behind the guard. Without it, text in those chunks ("00:00" followed by zeros) reads
// to such a scanner as a media chunk of stream 00.
inline constexpr uint32_t kGuardId = FourCC("SKIP");
inline constexpr uint32_t kGuardDataSize = 8;
inline constexpr uint32_t kGuardLength = 16;

// Every chunk starts with its ID and the size of the data that follows.
inline constexpr uint32_t kChunkHeaderSize = 8;
// A container's data starts with its form or list type.
inline constexpr uint32_t kContainerTypeSize = 4;
inline constexpr uint32_t kContainerHeaderSize = kChunkHeaderSize + kContainerTypeSize;

// The private lists keep each 32-bit value in a chunk of its own, little-endian.
inline constexpr uint32_t kValueSize = 4;

// Chunks start at even offsets: odd-sized data is followed by one pad byte. Reckoned in
// 64 bits, since a size of 0xFFFFFFFF would wrap.
constexpr uint64_t PaddedSize(uint32_t size) { return uint64_t(size) + (size & 1u); }

// The whole length of a chunk in the file: header, data and pad byte.
constexpr uint64_t ChunkExtent(uint32_t size) { return kChunkHeaderSize + PaddedSize(size); }

inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutLE32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

// Builds chunks in memory the way they lie in the file: each Put* appends and advances.
class ChunkWriter {
 public:
  explicit ChunkWriter(uint8_t* out) : out_(out) {}
  void PutId(uint32_t id) { Put32(id); }
  void Put32(uint32_t value) {
    PutLE32(out_, value);
    out_ += 4;
  }
  void PutHeader(uint32_t id, uint32_t size) {
    Put32(id);
    Put32(size);
  }
  void PutBytes(const void* bytes, uint32_t count) {
    std::memcpy(out_, bytes, count);
    out_ += count;
  }

 private:
  uint8_t* out_;
};

}  // namespace kx::avi

#endif
