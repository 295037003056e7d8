// RIFF files built in memory for the tests: forms, lists and chunks nested by calls,
// sizes filled in when a container is closed, and raw bytes for files that break the
// rules on purpose.
#ifndef KX_TESTS_AVI_RIFF_BUILDER_H
#define KX_TESTS_AVI_RIFF_BUILDER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kx::test {

using Bytes = std::vector<uint8_t>;

inline uint32_t Id(const char* text) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

inline uint32_t LE32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

inline std::string Text(const Bytes& bytes, size_t at, size_t count) {
  return std::string(bytes.begin() + at, bytes.begin() + at + count);
}

class RiffBuilder {
 public:
  RiffBuilder& Form(const char* type) { return Open("RIFF", type); }
  RiffBuilder& List(const char* type) { return Open("LIST", type); }

  // Closes the innermost open form or list and writes its size field.
  RiffBuilder& End() {
    const size_t header = open_.back();
    open_.pop_back();
    Patch32(header + 4, uint32_t(bytes_.size() - header - 8));
    return *this;
  }

  RiffBuilder& Chunk(const char* id, const Bytes& data) {
    Raw32(Id(id));
    Raw32(uint32_t(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    if (data.size() & 1) bytes_.push_back(0);
    return *this;
  }
  RiffBuilder& Chunk(const char* id, const std::string& text) {
    return Chunk(id, Bytes(text.begin(), text.end()));
  }
  RiffBuilder& Chunk(const char* id, size_t size, uint8_t fill = 0xA5) {
    return Chunk(id, Bytes(size, fill));
  }

  // A chunk header with any size field, followed by no data.
  RiffBuilder& Header(const char* id, uint32_t size) {
    Raw32(Id(id));
    return Raw32(size);
  }
  RiffBuilder& Raw32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(value >> (8 * i)));
    return *this;
  }
  RiffBuilder& Raw(const Bytes& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }

  Bytes Build() {
    while (!open_.empty()) End();
    return bytes_;
  }

 private:
  RiffBuilder& Open(const char* id, const char* type) {
    open_.push_back(bytes_.size());
    Raw32(Id(id));
    Raw32(0);
    return Raw32(Id(type));
  }
  void Patch32(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(value >> (8 * i));
  }

  Bytes bytes_;
  std::vector<size_t> open_;
};

// What the library writes before a chunk it places after the media: a "SKIP" chunk
// whose data is a "JUNK" header counting the bytes behind it, which resync scanners skip.
inline constexpr size_t kGuardLength = 16;
inline Bytes Guard(uint32_t covers) {
  return RiffBuilder().Chunk("SKIP", RiffBuilder().Header("JUNK", covers).Build()).Build();
}

// A small AVI file the way video writers lay it out: the header list with a main
// header and one stream, a media list with two frames, and an index.
inline RiffBuilder& SmallAviBody(RiffBuilder& riff, const Bytes& stream_header = Bytes(56, 0)) {
  riff.List("hdrl").Chunk("avih", 56);
  riff.List("strl").Chunk("strh", stream_header);
  riff.End().End();
  riff.List("movi").Chunk("00dc", 100).Chunk("00dc", 101).End();
  riff.Chunk("idx1", 32);
  return riff;
}

inline Bytes SmallAvi() {
  RiffBuilder riff;
  riff.Form("AVI ");
  SmallAviBody(riff);
  return riff.Build();
}

}  // namespace kx::test

#endif
