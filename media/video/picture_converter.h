// Decoded pictures to BGRA frames of the size asked for: colour conversion with the
// stream's matrix and range, rotation, crop and scaling, through libswscale.
#ifndef KESTRIX_MEDIA_VIDEO_PICTURE_CONVERTER_H
#define KESTRIX_MEDIA_VIDEO_PICTURE_CONVERTER_H

#include <cstdint>
#include <vector>

#include "kestrix/media/video_source.h"

struct AVFrame;
struct SwsContext;

namespace kestrix::media::video {

struct PictureLayout {
  int rotation = 0;  // 0, 90, 180 or 270 degrees clockwise
  bool cropped = false;
  VideoCrop crop;    // of the upright picture, when cropped
  int width = 0;     // of the output
  int height = 0;
};

class PictureConverter {
 public:
  explicit PictureConverter(const PictureLayout& layout) : layout_(layout) {}
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // The frame as layout_.width x layout_.height BGRA pixels into out.
  void Convert(const AVFrame& frame, std::vector<uint8_t>& out);

 private:
  // The picture's planes as BGRA, with the colours of the decoded frame they came from.
  void ToBgra(const AVFrame& picture, const AVFrame& decoded, uint8_t* out, int width, int height, int flags);
  bool ShrinkFirst(const AVFrame& frame, const VideoCrop& upright_crop, uint8_t* out);
  bool ShrinkYuv(const AVFrame& frame, const VideoCrop& crop, int width, int height);
  void Scale(const uint8_t* in, int in_stride, int width, int height, uint8_t* out);

  PictureLayout layout_;
  SwsContext* colour_ = nullptr;  // the decoded picture to BGRA
  SwsContext* scale_ = nullptr;   // BGRA of the cropped picture to the output size
  int scale_width_ = 0;           // what scale_ was made for
  int scale_height_ = 0;
  int colour_format_ = -1;        // what colour_ was made for: frames may change format
  int colour_width_ = 0;
  int colour_height_ = 0;
  int colour_space_ = -1;
  bool colour_full_ = false;
  SwsContext* shrink_ = nullptr;  // YUV to 16-bit YUV of the output size
  int shrink_format_ = -1;        // what shrink_ was made for: the crop's size
  int shrink_width_ = 0;
  int shrink_height_ = 0;
  AVFrame* shrunk_ = nullptr;     // wide_'s planes, as a picture for the conversion
  std::vector<uint16_t> wide_;
  std::vector<uint8_t> whole_;    // the picture as decoded, in BGRA
  std::vector<uint8_t> upright_;  // turned upright
  std::vector<uint8_t> small_;    // the output before it is turned upright
};

}  // namespace kestrix::media::video

#endif
