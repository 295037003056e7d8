// The frames of one animation, all of one size, read one at a time: from image files,
// or raw true-colour frames from a pipe such as "ffmpeg -f rawvideo -pix_fmt bgra -".
#ifndef KESTRIX_CLI_FRAME_SOURCE_H
#define KESTRIX_CLI_FRAME_SOURCE_H

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input_file.h"
#include "png_decoder.h"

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

void CheckFrameSide(int width, int height, const std::string& what);

// A rectangle of a frame in its own pixels; width 0: the whole frame.
struct Crop {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool Fits(int frame_width, int frame_height) const {
    return int64_t(x) + width <= frame_width && int64_t(y) + height <= frame_height;
  }
};

// "WxH+X+Y" for --crop.
Crop ParseCrop(const std::string& text);

// Frames of PNG files and raw input brought to one size: cropped, then scaled to the
// width and height asked for (the other side from the aspect), the first frame's size
// otherwise. A frame of another size is fitted inside, centred on transparent pixels.
class FrameShaper {
 public:
  FrameShaper(const Crop& crop, int width, int height) : crop_(crop), asked_width_(width), asked_height_(height) {}
  // Fixes the output size from the first frame's; throws UsageError for a crop outside it.
  void Start(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Whether frames pass unchanged.
  bool identity() const { return identity_; }
  // The frame, width x height BGRA pixels, as width() x height() pixels. what names it.
  void Shape(std::vector<uint8_t>& bgra, int width, int height, const std::string& what);

 private:
  Crop crop_;
  int asked_width_;
  int asked_height_;
  int width_ = 0;
  int height_ = 0;
  int first_width_ = 0;
  int first_height_ = 0;
  bool identity_ = true;
  std::vector<uint8_t> scratch_;
};

// Image files in turn, each brought to the size of the first (or the one asked for).
// Up to ahead images are decoded at once, each on a thread of its own, ahead of the
// caller and handed out in order; after the first, no more of them than fit in
// kDecodedAheadBytes, so memory does not grow with the list or with more processors.
// An image being decoded takes about two of its size: the decoder's pixels, and the
// copy handed out.
class ImageFrameReader {
 public:
  static constexpr size_t kDecodedAheadBytes = size_t(64) << 20;
  static constexpr size_t kDecodingCopies = 2;

  ImageFrameReader(std::vector<std::string> paths, size_t ahead)
      : paths_(std::move(paths)), ahead_(std::max<size_t>(ahead, 1)), end_(paths_.size()) {}
  size_t count() const { return paths_.size(); }
  // Reads only count images from image first (from 0), before the first Next: the
  // others are never decoded.
  void Trim(size_t first, size_t count) {
    next_ = std::min(paths_.size(), first);
    end_ = next_ + std::min(paths_.size() - next_, count);
  }
  // The next image's BGRA pixels, brought to the shaper's size; false after the last.
  // Throws WorkError naming the file that cannot be read.
  bool Next(std::vector<uint8_t>& bgra, FrameShaper& shaper);

 private:
  void DecodeAhead(size_t ahead);

  std::vector<std::string> paths_;
  size_t ahead_;
  size_t end_;       // after the last image to read
  size_t next_ = 0;  // the image Next hands out next
  // Images next_ onwards. std::async's futures wait for their decoders as they go,
  // before the paths the decoders read.
  std::deque<std::future<Image>> decoding_;
  bool started_ = false;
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

}  // namespace kxcli

#endif
