// A small GIF89a reader for the tests, written from the format alone: it walks the
// blocks, decodes the LZW data and keeps what the tests look at (every code with its
// width, the sub-block lengths, the rows in the order they were sent).
#ifndef KX_TESTS_GIF_GIF_READER_H
#define KX_TESTS_GIF_GIF_READER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

// One image with the control extension that preceded it. Without such an extension hasControl
// stays false and the control fields stay zero. For frames that are not interlaced, pixels equals
// sentPixels.
struct ReadFrame {
  bool hasControl = false;
  uint8_t controlPacked = 0;
  uint16_t delay = 0;
  uint8_t transparentIndex = 0;
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int minCodeSize = 0;
  std::vector<uint8_t> sentPixels;  // in the order they were sent
  std::vector<uint8_t> pixels;      // row by row from the top
  std::vector<std::pair<int, int>> codes;  // code, width
  std::vector<size_t> subBlocks;
};

struct ReadGif {
  std::string error;  // empty when the stream was well formed
  int width = 0, height = 0;
  uint8_t packed = 0, background = 0;
  std::vector<uint8_t> colourTable;  // 3 bytes an entry
  int loops = -1;                    // -1: no looping extension
  std::vector<uint8_t> comment;
  std::vector<ReadFrame> frames;
};

// Walks the stream with one cursor, at_, which counts the bytes consumed and never exceeds the
// size. Each step claims bytes with Take and then looks back at them. It keeps a reference to the
// vector, so that must outlive the reader.
class GifReader {
 public:
  explicit GifReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  // Works once per reader, since the header is read at fixed offsets that assume the cursor starts
  // at 0. On failure the result holds what was read so far, with error set.
  ReadGif Read() {
    ReadGif gif;
    if (!Take(6) || std::string(bytes_.begin(), bytes_.begin() + 6) != "GIF89a") return Fail(gif, "signature");
    if (!Take(7)) return Fail(gif, "screen descriptor");
    gif.width = Le16(6);
    gif.height = Le16(8);
    gif.packed = bytes_[10];
    gif.background = bytes_[11];
    if (gif.packed & 0x80) {
      // The low three bits n stand for 2^(n+1) entries of 3 bytes: n = 7 gives 3 << 8 = 768 bytes.
      const size_t size = 3u << ((gif.packed & 7) + 1);
      if (!Take(size)) return Fail(gif, "colour table");
      gif.colourTable.assign(bytes_.begin() + 13, bytes_.begin() + 13 + size);
    }
    // A control extension arrives before its image, so its fields wait here and are reset once the
    // image has been stored; otherwise they would leak into the next frame.
    ReadFrame pending;
    for (;;) {
      if (!Take(1)) return Fail(gif, "no trailer");
      const uint8_t introducer = bytes_[at_ - 1];
      if (introducer == 0x3B) break;
      if (introducer == 0x21) {
        if (!ReadExtension(gif, pending)) return Fail(gif, "extension");
      } else if (introducer == 0x2C) {
        if (!ReadImage(pending)) return Fail(gif, "image: " + imageError_);
        gif.frames.push_back(pending);
        pending = ReadFrame();
      } else {
        return Fail(gif, "unknown block");
      }
    }
    if (at_ != bytes_.size()) return Fail(gif, "bytes after the trailer");
    return gif;
  }

 private:
  static ReadGif Fail(ReadGif& gif, const std::string& what) {
    gif.error = what;
    return gif;
  }

  // Claims n bytes, or leaves the cursor where it was. Comparing against the remainder avoids an
  // overflow in at_ + n.
  bool Take(size_t n) {
    if (bytes_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  // Does no range check; the bytes must have been claimed with Take first.
  int Le16(size_t offset) const { return bytes_[offset] | bytes_[offset + 1] << 8; }

  // Appends the contents of a chain of sub-blocks, without the length bytes, and leaves the cursor
  // after the zero terminator. sizes may be null.
  bool ReadSubBlocks(std::vector<uint8_t>& data, std::vector<size_t>* sizes) {
    for (;;) {
      if (!Take(1)) return false;
      const size_t n = bytes_[at_ - 1];
      if (n == 0) return true;
      if (!Take(n)) return false;
      data.insert(data.end(), bytes_.begin() + (at_ - n), bytes_.begin() + at_);
      if (sizes) sizes->push_back(n);
    }
  }

  bool ReadExtension(ReadGif& gif, ReadFrame& pending) {
    if (!Take(1)) return false;
    const uint8_t label = bytes_[at_ - 1];
    std::vector<uint8_t> data;
    if (!ReadSubBlocks(data, nullptr)) return false;
    if (label == 0xF9) {
      if (data.size() != 4) return false;
      pending.hasControl = true;
      pending.controlPacked = data[0];
      pending.delay = uint16_t(data[1] | data[2] << 8);
      pending.transparentIndex = data[3];
    } else if (label == 0xFF) {
      // The sub-blocks have been joined: 11 bytes of name, then 3 of data, whose first byte is an
      // identifier. The loop count therefore sits at 12 and 13.
      if (data.size() != 14 || std::string(data.begin(), data.begin() + 11) != "NETSCAPE2.0") return false;
      gif.loops = data[12] | data[13] << 8;
    } else if (label == 0xFE) {
      gif.comment = data;
    }
    return true;
  }

  bool ReadImage(ReadFrame& frame) {
    // The introducer is already consumed, so these are the 9 remaining descriptor bytes plus the
    // code size.
    if (!Take(10)) return false;
    const size_t d = at_ - 10;  // left, top, width, height, flags, then the code size
    frame.left = Le16(d);
    frame.top = Le16(d + 2);
    frame.width = Le16(d + 4);
    frame.height = Le16(d + 6);
    frame.interlaced = (bytes_[d + 8] & 0x40) != 0;
    if (bytes_[d + 8] & 0x80) return Error("local colour table");
    frame.minCodeSize = bytes_[at_ - 1];
    std::vector<uint8_t> data;
    if (!ReadSubBlocks(data, &frame.subBlocks)) return Error("sub-blocks");
    if (!Decode(frame, data)) return false;
    const size_t count = size_t(frame.width) * size_t(frame.height);
    if (frame.sentPixels.size() != count) return Error("pixel count " + std::to_string(frame.sentPixels.size()));
    Arrange(frame);
    return true;
  }

  bool Error(const std::string& what) {
    imageError_ = what;
    return false;
  }

  // Rebuilds the LZW table from the codes. An entry can only be completed when the following code
  // shows its last pixel, so the first code after a clear adds none.
  bool Decode(ReadFrame& frame, const std::vector<uint8_t>& data) {
    const int root = frame.minCodeSize;
    if (root < 2 || root > 8) return Error("code size");
    const int clear = 1 << root, end = clear + 1;
    // Each entry is a link to a shorter string plus one final pixel; first caches the string's
    // first pixel. A prefix of -1 ends the chain at a single pixel.
    std::vector<int> prefix(4096, -1);
    std::vector<uint8_t> suffix(4096), first(4096);
    for (int i = 0; i < clear; ++i) suffix[i] = first[i] = uint8_t(i);
    int width = root + 1, next = clear + 2, previous = -1;
    size_t bit = 0;
    std::vector<uint8_t> text;
    for (;;) {
      if (bit + size_t(width) > data.size() * 8) return Error("no end code");
      int code = 0;
      // Codes are packed from the lowest bit up and may straddle bytes: 00 07 04 04 at width 9
      // reads as 256, 3, 257.
      for (int k = 0; k < width; ++k, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
      frame.codes.emplace_back(code, width);
      if (code == clear) {
        width = root + 1;
        next = clear + 2;
        previous = -1;
        continue;
      }
      if (code == end) break;
      // A code equal to next is legal, as it names the entry about to be made. Straight after a
      // clear there is no previous string, so only single pixels are.
      if (code > next || (previous < 0 && code >= clear)) return Error("code out of range");
      if (previous >= 0 && next < 4096) {
        prefix[next] = previous;
        // For code == next the string is the previous one plus its own first pixel. Pixels 3 3 3
        // can arrive as 3, 258: entry 258 is made here as 3 3 before it is looked up.
        suffix[next] = code < next ? first[code] : first[previous];
        first[next] = first[previous];
        ++next;
        // Assigning entry 511 makes next 512, so the following code is read with 10 bits. The
        // width stops at 12 even when the table is full.
        if (next == (1 << width) && width < 12) ++width;
      }
      text.clear();
      // The chain runs from the last pixel to the first, which is why text is inserted in reverse.
      for (int c = code; c >= 0; c = prefix[c]) text.push_back(suffix[c]);
      frame.sentPixels.insert(frame.sentPixels.end(), text.rbegin(), text.rend());
      previous = code;
    }
    return true;
  }

  // Puts the rows sent in interlaced order back in their places.
  static void Arrange(ReadFrame& frame) {
    const size_t w = size_t(frame.width);
    frame.pixels.assign(frame.sentPixels.size(), 0);
    std::vector<int> order;
    if (frame.interlaced) {
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int r = start[p]; r < frame.height; r += step[p]) order.push_back(r);
    } else {
      for (int r = 0; r < frame.height; ++r) order.push_back(r);
    }
    // order[i] is the destination of the i-th row sent. Five interlaced rows give 0, 4, 2, 1, 3,
    // so the second row sent lands in row 4.
    for (size_t i = 0; i < order.size(); ++i)
      std::copy_n(frame.sentPixels.begin() + i * w, w, frame.pixels.begin() + order[i] * w);
  }

  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  std::string imageError_;
};

}  // namespace kx::test

#endif
