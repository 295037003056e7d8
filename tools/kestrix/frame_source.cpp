#include "frame_source.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "command_error.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb/stb_image_resize.h"

namespace kxcli {

void CheckFrameSide(int width, int height, const std::string& what) {
  if (width > kMaxFrameSide || height > kMaxFrameSide)
    throw WorkError(what + ": frames larger than " + std::to_string(kMaxFrameSide) + " pixels a side are not supported");
}

Crop ParseCrop(const std::string& text) {
  Crop c;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%dx%d+%d+%d%c", &c.width, &c.height, &c.x, &c.y, &tail) != 4 || c.width < 1 ||
      c.height < 1 || c.x < 0 || c.y < 0 || text.find_first_of(" -") != std::string::npos)
    throw UsageError("--crop " + text + ": not WIDTHxHEIGHT+X+Y with a width and height of at least 1");
  return c;
}

void FrameShaper::Start(int width, int height) {
  int w = width, h = height;
  if (crop_.width > 0) {
    if (!crop_.Fits(width, height))
      throw UsageError("--crop " + std::to_string(crop_.width) + "x" + std::to_string(crop_.height) + "+" +
                       std::to_string(crop_.x) + "+" + std::to_string(crop_.y) + " lies outside the " +
                       std::to_string(width) + "x" + std::to_string(height) + " frame");
    w = crop_.width, h = crop_.height;
  }
  width_ = asked_width_ > 0 ? asked_width_ : asked_height_ > 0 ? int(std::lround(double(asked_height_) * w / h)) : w;
  height_ = asked_height_ > 0 ? asked_height_ : asked_width_ > 0 ? int(std::lround(double(asked_width_) * h / w)) : h;
  width_ = std::max(width_, 1), height_ = std::max(height_, 1);
  CheckFrameSide(width_, height_, "the frames asked for");
  identity_ = crop_.width == 0 && width_ == width && height_ == height;
  first_width_ = width, first_height_ = height;
}

namespace {

// Shrinking averages the pixels under each output one, as the video source does;
// enlarging interpolates. Alpha weights the colours, so transparent pixels lend none.
void Resize(const uint8_t* in, int in_w, int in_h, int in_stride, uint8_t* out, int out_w, int out_h, int out_stride) {
  const stbir_filter filter = out_w < in_w || out_h < in_h ? STBIR_FILTER_BOX : STBIR_FILTER_CATMULLROM;
  stbir_resize_uint8_generic(in, in_w, in_h, in_stride, out, out_w, out_h, out_stride, 4, 3, 0, STBIR_EDGE_CLAMP,
                             filter, STBIR_COLORSPACE_LINEAR, nullptr);
}

}  // namespace

void FrameShaper::Shape(std::vector<uint8_t>& bgra, int width, int height, const std::string& what) {
  const size_t stride = size_t(width) * 4;
  const uint8_t* in = bgra.data();
  int w = width, h = height;
  if (crop_.width > 0) {
    if (!crop_.Fits(width, height))
      throw WorkError(what + ": is " + std::to_string(width) + "x" + std::to_string(height) + ", too small for --crop");
    in += size_t(crop_.y) * stride + size_t(crop_.x) * 4;
    w = crop_.width, h = crop_.height;
  }
  if (crop_.width == 0 && w == width_ && h == height_) return;  // as it is
  // Frames the first frame's size fill the output as it does; others keep their own
  // shape, centred.
  const double scale = std::min(double(width_) / w, double(height_) / h);
  const bool same_shape = width == first_width_ && height == first_height_;
  const int fit_w = same_shape ? width_ : std::clamp(int(std::lround(w * scale)), 1, width_);
  const int fit_h = same_shape ? height_ : std::clamp(int(std::lround(h * scale)), 1, height_);
  scratch_.assign(size_t(width_) * height_ * 4, 0);
  uint8_t* at = scratch_.data() + (size_t((height_ - fit_h) / 2) * width_ + size_t((width_ - fit_w) / 2)) * 4;
  if (fit_w == w && fit_h == h) {
    for (int y = 0; y < h; ++y) std::memcpy(at + size_t(y) * width_ * 4, in + size_t(y) * stride, size_t(w) * 4);
  } else {
    Resize(in, w, h, int(stride), at, fit_w, fit_h, width_ * 4);
  }
  bgra.swap(scratch_);
}

void ImageFrameReader::DecodeAhead(size_t ahead) {
  while (decoding_.size() < ahead && next_ + decoding_.size() < end_) {
    const std::string& path = paths_[next_ + decoding_.size()];
    decoding_.push_back(std::async(std::launch::async, [&path] { return DecodeImageFile(path, kMaxFrameSide); }));
  }
}

bool ImageFrameReader::Next(std::vector<uint8_t>& bgra, FrameShaper& shaper) {
  if (next_ == end_) return false;
  const std::string& path = paths_[next_];
  // The first image alone: its size bounds how many more are held at once.
  DecodeAhead(started_ ? ahead_ : 1);
  Image image = decoding_.front().get();
  decoding_.pop_front();
  ++next_;
  if (!started_) {
    CheckFrameSide(image.width, image.height, path);
    shaper.Start(image.width, image.height);
    started_ = true;
    const size_t image_bytes = size_t(image.width) * size_t(image.height) * 4;
    ahead_ = std::clamp<size_t>(kDecodedAheadBytes / (kDecodingCopies * image_bytes), 1, ahead_);
  }
  DecodeAhead(ahead_);
  bgra = std::move(image.bgra);
  shaper.Shape(bgra, image.width, image.height, path);
  return true;
}

RawFrameReader::RawFrameReader(const std::string& path, int width, int height)
    : input_(path), frame_bytes_(size_t(width) * size_t(height) * 4) {
  CheckFrameSide(width, height, input_.Name());
  // Whole frames are asked for at once, so the stream's own buffer would only add a copy.
  std::setvbuf(input_.Stream(), nullptr, _IONBF, 0);
  // On a pipe start_ stays 0 and is not used, because callers must test rereadable() before
  // Reread.
  rereadable_ = input_.Regular() && input_.Tell(start_);
  if (!rereadable_) input_.WidenPipe();
}

bool RawFrameReader::Next(uint8_t* frame) {
  if (cut_) return false;
  std::FILE* in = input_.Stream();
  if (moved_) {
    // The position comes from the count of whole frames read: at 640x360 a frame is 921,600 bytes,
    // so after 3 frames this seeks to start_ + 2,764,800.
    if (!input_.Seek(start_ + int64_t(frames_) * int64_t(frame_bytes_)))
      throw WorkError(input_.Name() + ": cannot return to frame " + std::to_string(frames_ + 1) + ": " +
                      std::strerror(errno));
    moved_ = false;
  }
  const size_t got = std::fread(frame, 1, frame_bytes_, in);
  if (std::ferror(in)) throw WorkError(input_.Name() + ": read failed: " + std::strerror(errno));
  if (got == frame_bytes_) {
    ++frames_;
    return true;
  }
  // Zero bytes is an ordinary end and leaves cut_ empty. Once cut_ is set, later calls return
  // false without reading.
  if (got != 0) cut_ = CutFrame{frames_ + 1, got};
  return false;
}

bool RawFrameReader::Reread(size_t k, uint8_t* frame) {
  // Set before the seek, so that Next repositions even after a reread that failed halfway.
  moved_ = true;
  if (!input_.Seek(start_ + int64_t(k) * int64_t(frame_bytes_)))
    throw WorkError(input_.Name() + ": cannot go back to frame " + std::to_string(k + 1) + ": " + std::strerror(errno));
  std::FILE* in = input_.Stream();
  const size_t got = std::fread(frame, 1, frame_bytes_, in);
  if (std::ferror(in)) throw WorkError(input_.Name() + ": read failed: " + std::strerror(errno));
  return got == frame_bytes_;
}

}  // namespace kxcli
