// The frames of one animation, all of one size, read one at a time: from image files,
// or raw true-colour frames from a pipe such as "ffmpeg -f rawvideo -pix_fmt bgra -".
#ifndef KESTRIX_CLI_FRAME_SOURCE_H
#define KESTRIX_CLI_FRAME_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input_file.h"

namespace kxcli {

// The largest side the command takes: the library's change scan is exact for more, but
// a GIF that size is no longer one a viewer shows.
inline constexpr int kMaxFrameSide = 10000;

// Frames held whole in memory, for the demo's short animation.
struct FrameSet {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> frames;  // BGRA, top row first
};

// Image files in turn, each a frame the size of the first.
class ImageFrameReader {
 public:
  explicit ImageFrameReader(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  size_t count() const { return paths_.size(); }
  // The next image's BGRA pixels; false after the last. Throws WorkError naming the
  // file that cannot be read or differs in size from the first.
  bool Next(std::vector<uint8_t>& bgra, int& width, int& height);

 private:
  std::vector<std::string> paths_;
  size_t next_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// Where raw input ended inside a frame.
struct CutFrame {
  size_t frame = 0;  // counted from 1
  size_t bytes = 0;  // of that frame's bytes, how many came
};

// Raw frames of width x height pixels, 4 bytes each, read whole into the caller's
// buffer with one read a frame.
class RawFrameReader {
 public:
  RawFrameReader(const std::string& path, int width, int height);
  size_t frameBytes() const { return frame_bytes_; }
  const std::string& name() const { return input_.Name(); }
  // Reads the next frame; false at the end of input, also when it ends inside a frame
  // (cut() then says where).
  bool Next(uint8_t* frame);
  const std::optional<CutFrame>& cut() const { return cut_; }
  size_t frames() const { return frames_; }
  // Whether frames can be read again: the input is a regular file that can be seeked.
  bool rereadable() const { return rereadable_; }
  // Reads frame k (from 0), one already read, again; Next goes on where it was. False
  // when the file no longer holds the whole frame.
  bool Reread(size_t k, uint8_t* frame);

 private:
  InputFile input_;
  size_t frame_bytes_;
  size_t frames_ = 0;
  std::optional<CutFrame> cut_;
  int64_t start_ = 0;  // where the first frame begins: standard input may be a file read in part
  bool rereadable_ = false;
  bool moved_ = false;  // a reread left the stream elsewhere
};

void CheckFrameSide(int width, int height, const std::string& what);

}  // namespace kxcli

#endif
