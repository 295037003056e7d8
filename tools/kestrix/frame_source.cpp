#include "frame_source.h"

#include <cerrno>
#include <cstring>

#include "command_error.h"
#include "png_decoder.h"

namespace kxcli {

void CheckFrameSide(int width, int height, const std::string& what) {
  if (width > kMaxFrameSide || height > kMaxFrameSide)
    throw WorkError(what + ": frames larger than " + std::to_string(kMaxFrameSide) + " pixels a side are not supported");
}

bool ImageFrameReader::Next(std::vector<uint8_t>& bgra, int& width, int& height) {
  if (next_ == paths_.size()) return false;
  const std::string& path = paths_[next_];
  Image image = DecodeImageFile(path, kMaxFrameSide);
  if (next_ == 0) {
    CheckFrameSide(image.width, image.height, path);
    width_ = image.width;
    height_ = image.height;
  } else if (image.width != width_ || image.height != height_) {
    throw WorkError(path + ": is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    ", the first frame is " + std::to_string(width_) + "x" + std::to_string(height_));
  }
  ++next_;
  bgra = std::move(image.bgra);
  width = width_;
  height = height_;
  return true;
}

RawFrameReader::RawFrameReader(const std::string& path, int width, int height)
    : input_(path), frame_bytes_(size_t(width) * size_t(height) * 4) {
  CheckFrameSide(width, height, input_.Name());
  // Whole frames are asked for at once, so the stream's own buffer would only add a copy.
  std::setvbuf(input_.Stream(), nullptr, _IONBF, 0);
  rereadable_ = input_.Regular() && input_.Tell(start_);
  if (!rereadable_) input_.WidenPipe();
}

bool RawFrameReader::Next(uint8_t* frame) {
  if (cut_) return false;
  std::FILE* in = input_.Stream();
  if (moved_) {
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
  if (got != 0) cut_ = CutFrame{frames_ + 1, got};
  return false;
}

bool RawFrameReader::Reread(size_t k, uint8_t* frame) {
  moved_ = true;
  if (!input_.Seek(start_ + int64_t(k) * int64_t(frame_bytes_)))
    throw WorkError(input_.Name() + ": cannot go back to frame " + std::to_string(k + 1) + ": " + std::strerror(errno));
  std::FILE* in = input_.Stream();
  const size_t got = std::fread(frame, 1, frame_bytes_, in);
  if (std::ferror(in)) throw WorkError(input_.Name() + ": read failed: " + std::strerror(errno));
  return got == frame_bytes_;
}

}  // namespace kxcli
