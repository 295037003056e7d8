// One GIF89a stream built in a growing buffer through the library's GIF writers:
// AddGIFHeader, EncodeGIF per frame (the buffer grows and the frame is written again
// when the writer asks for room) and AddGIF89aTrailer.
#ifndef KESTRIX_CLI_GIF_STREAM_H
#define KESTRIX_CLI_GIF_STREAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "kestrix.h"

namespace kxcli {

inline constexpr int kNoTransparency = -1;

// GIF89a disposal methods.
inline constexpr int kDisposalKeep = 1;              // leave the frame for the next to draw over
inline constexpr int kDisposalRestoreBackground = 2;  // clear the frame's area

struct StreamHeader {
  int width = 0;
  int height = 0;
  int depth = 8;              // bits per index: 2^depth colour table entries
  std::vector<uint8_t> palette;  // 4-byte entries: red, green, blue, ignored
  int loops = 0;              // 0 repeats without end; 1 leaves the looping extension out
  uint8_t background = 0;
  std::string comment;        // empty: none
};

// The palette depth for a count of colours: the bits of the largest index, at least 1.
int DepthForColours(size_t colours);

class GifStream {
 public:
  // A stream that starts with the header.
  explicit GifStream(const StreamHeader& header);
  // A run of frames for a stream of this screen and depth, coded on its own (on any
  // thread) and appended to the stream later.
  GifStream(int width, int height, int depth);

  void Append(const GifStream& frames);

  // Writes the area of frame (null: all of it), placed at the area's own position.
  void AddFrame(const Offscreen& frame, const Rect* area, int delay, int disposal, int transparentIndex);

  // The stream's length so far; Rewind drops everything written after such a mark.
  size_t Mark() const { return used_; }
  void Rewind(size_t mark) { used_ = mark; }

  size_t size() const { return used_; }

  // Ends the stream and hands over its bytes.
  std::vector<uint8_t> Finish();

 private:
  void EnsureRoom(size_t bytes);
  void WriteComment(const std::string& comment);
  const uint8_t* PackedPixels(const Offscreen& frame, int& rowBytes);

  int width_;
  int height_;
  int depth_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  std::vector<uint8_t> packed_;
};

}  // namespace kxcli

#endif
