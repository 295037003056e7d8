#include "picture_converter.h"

#include <cstring>
#include <new>

#include "kestrix/media/error.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kestrix::media::video {

namespace {

constexpr int kBytesPerPixel = 4;
// Rounding exact to the last bit, and chroma interpolated to full width, both ways:
// colours of flat areas come out as the matrix says, edges without colour fringes.
constexpr int kExact = SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
// Shrinking averages every source pixel under the output one: no aliasing at any ratio
// and no ringing halos, which the palette would spend colours on and the dither would
// turn into noise. Enlarging interpolates smoothly.
constexpr int kShrink = SWS_AREA;
constexpr int kEnlarge = SWS_BICUBIC;
constexpr int kFullRange = 1;
constexpr int kUnitBrightness = 0, kUnitContrast = 1 << 16, kUnitSaturation = 1 << 16;
// An untagged stream is taken as the players take it: HD from 720 rows up.
constexpr int kHdRows = 720;

[[noreturn]] void Fail(const std::string& message) { throw Error(ErrorKind::kFormat, message); }

// yuvj* formats are their yuv* twins at full range; swscale wants the twin and the range.
AVPixelFormat WithoutJpegRange(AVPixelFormat f, bool& full) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: full = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

int MatrixOf(AVColorSpace space, int height) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    default: return height >= kHdRows ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

// Pixel (x, y) of the upright picture is this pixel of the stored one.
void Rotate(const uint8_t* in, int w, int h, int rotation, uint8_t* out) {
  const int out_w = rotation % 180 == 0 ? w : h;
  const int out_h = rotation % 180 == 0 ? h : w;
  const auto* src = reinterpret_cast<const uint32_t*>(in);
  auto* dst = reinterpret_cast<uint32_t*>(out);
  for (int y = 0; y < out_h; ++y)
    for (int x = 0; x < out_w; ++x) {
      int sx = x, sy = y;
      if (rotation == 90) sx = y, sy = h - 1 - x;
      if (rotation == 180) sx = w - 1 - x, sy = h - 1 - y;
      if (rotation == 270) sx = w - 1 - y, sy = x;
      dst[size_t(y) * out_w + x] = src[size_t(sy) * w + sx];
    }
}

// The crop of the upright picture as a rectangle of the stored one, which Rotate turns.
VideoCrop StoredCrop(const VideoCrop& c, int rotation, int stored_width, int stored_height) {
  switch (rotation) {
    case 90: return {c.height, c.width, c.y, stored_height - c.x - c.width};
    case 180: return {c.width, c.height, stored_width - c.x - c.width, stored_height - c.y - c.height};
    case 270: return {c.height, c.width, stored_width - c.y - c.height, c.x};
    default: return c;
  }
}

}  // namespace

PictureConverter::~PictureConverter() {
  sws_freeContext(colour_);
  sws_freeContext(scale_);
  sws_freeContext(shrink_);
  av_frame_free(&shrunk_);
}

void PictureConverter::ToBgra(const AVFrame& picture, const AVFrame& decoded, uint8_t* out, int width, int height,
                              int flags) {
  // The matrix and range are the decoded picture's, whatever its planes went through.
  bool full = decoded.color_range == AVCOL_RANGE_JPEG;
  WithoutJpegRange(AVPixelFormat(decoded.format), full);
  bool picture_full = false;
  const AVPixelFormat format = WithoutJpegRange(AVPixelFormat(picture.format), picture_full);
  if (!colour_ || picture.format != colour_format_ || picture.width != colour_width_ ||
      picture.height != colour_height_ || decoded.colorspace != colour_space_ || full != colour_full_) {
    sws_freeContext(colour_);
    colour_ = sws_getContext(picture.width, picture.height, format, width, height, AV_PIX_FMT_BGRA, flags | kExact,
                             nullptr, nullptr, nullptr);
    if (!colour_) {
      const char* name = av_get_pix_fmt_name(AVPixelFormat(picture.format));
      Fail(std::string("pictures in the pixel format ") + (name ? name : "unknown") + " cannot be converted");
    }
    const int* matrix = sws_getCoefficients(MatrixOf(decoded.colorspace, decoded.height));
    sws_setColorspaceDetails(colour_, matrix, full ? kFullRange : 0, sws_getCoefficients(SWS_CS_DEFAULT), kFullRange,
                             kUnitBrightness, kUnitContrast, kUnitSaturation);
    colour_format_ = picture.format, colour_width_ = picture.width, colour_height_ = picture.height;
    colour_space_ = decoded.colorspace, colour_full_ = full;
  }
  uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
  int strides[4] = {width * kBytesPerPixel, 0, 0, 0};
  sws_scale(colour_, picture.data, picture.linesize, 0, picture.height, planes, strides);
}

// The crop of the stored picture's YUV planes shrunk to width x height, 16 bits a
// sample, into shrunk_; false for pictures not in YUV (RGB, palettes, grey) and for a
// crop that does not start on a chroma sample, which go through BGRA of the whole
// picture instead. Shrinking and then converting gives the pixels of one swscale call
// that does both (to within a level) in two thirds of its time: that call filters the
// rows as it writes packed BGRA, in plain C code, where rows of planar 16-bit samples
// are filtered in vector code.
bool PictureConverter::ShrinkYuv(const AVFrame& frame, const VideoCrop& crop, int width, int height) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
  constexpr uint64_t kNotYuv = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER |
                               AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM;
  if (!d || (d->flags & kNotYuv) != 0 || d->nb_components < 3) return false;
  if (crop.x % (1 << d->log2_chroma_w) != 0 || crop.y % (1 << d->log2_chroma_h) != 0) return false;
  const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  const AVPixelFormat wide = alpha ? AV_PIX_FMT_YUVA444P16 : AV_PIX_FMT_YUV444P16;
  if (!shrink_ || frame.format != shrink_format_ || crop.width != shrink_width_ || crop.height != shrink_height_) {
    sws_freeContext(shrink_);
    bool full = false;
    shrink_ = sws_getContext(crop.width, crop.height, WithoutJpegRange(AVPixelFormat(frame.format), full), width,
                             height, wide, kShrink | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!shrink_) return false;
    shrink_format_ = frame.format, shrink_width_ = crop.width, shrink_height_ = crop.height;
    if (!shrunk_ && !(shrunk_ = av_frame_alloc())) throw std::bad_alloc();
    const size_t plane = size_t(width) * height;
    const int planes = alpha ? 4 : 3;
    wide_.assign(plane * planes, 0);
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
      shrunk_->data[i] = i < planes ? reinterpret_cast<uint8_t*>(wide_.data() + plane * i) : nullptr;
      shrunk_->linesize[i] = i < planes ? width * int(sizeof(uint16_t)) : 0;
    }
    shrunk_->format = wide, shrunk_->width = width, shrunk_->height = height;
  }
  // Each plane from the crop's corner: chroma planes at the chroma sample there.
  const uint8_t* planes[4] = {};
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& k = d->comp[c];
    const bool chroma = c == 1 || c == 2;
    const int x = chroma ? crop.x >> d->log2_chroma_w : crop.x, y = chroma ? crop.y >> d->log2_chroma_h : crop.y;
    planes[k.plane] = frame.data[k.plane] + ptrdiff_t(y) * frame.linesize[k.plane] + ptrdiff_t(x) * k.step;
  }
  sws_scale(shrink_, planes, frame.linesize, 0, crop.height, shrunk_->data, shrunk_->linesize);
  return true;
}

// Shrinking YUV: cropped and shrunk in the stored planes, converted at the output's size,
// and only then turned upright, a small picture rather than the decoded one.
bool PictureConverter::ShrinkFirst(const AVFrame& frame, const VideoCrop& upright_crop, uint8_t* out) {
  if (layout_.width >= upright_crop.width && layout_.height >= upright_crop.height) return false;
  const bool turned = layout_.rotation % 180 != 0;
  const int width = turned ? layout_.height : layout_.width, height = turned ? layout_.width : layout_.height;
  if (!ShrinkYuv(frame, StoredCrop(upright_crop, layout_.rotation, frame.width, frame.height), width, height))
    return false;
  if (layout_.rotation == 0) {
    ToBgra(*shrunk_, frame, out, width, height, SWS_POINT);
    return true;
  }
  small_.resize(size_t(width) * height * kBytesPerPixel);
  ToBgra(*shrunk_, frame, small_.data(), width, height, SWS_POINT);
  Rotate(small_.data(), width, height, layout_.rotation, out);
  return true;
}

void PictureConverter::Scale(const uint8_t* in, int in_stride, int width, int height, uint8_t* out) {
  if (width == layout_.width && height == layout_.height) {
    for (int y = 0; y < height; ++y)
      std::memcpy(out + size_t(y) * width * kBytesPerPixel, in + size_t(y) * in_stride, size_t(width) * kBytesPerPixel);
    return;
  }
  if (!scale_ || width != scale_width_ || height != scale_height_) {
    sws_freeContext(scale_);
    const int flags = layout_.width < width || layout_.height < height ? kShrink : kEnlarge;
    scale_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, layout_.width, layout_.height, AV_PIX_FMT_BGRA,
                            flags | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!scale_)
      Fail("the picture cannot be scaled to " + std::to_string(layout_.width) + "x" + std::to_string(layout_.height));
    scale_width_ = width, scale_height_ = height;
  }
  const uint8_t* planes[4] = {in, nullptr, nullptr, nullptr};
  const int in_strides[4] = {in_stride, 0, 0, 0};
  uint8_t* out_planes[4] = {out, nullptr, nullptr, nullptr};
  const int out_strides[4] = {layout_.width * kBytesPerPixel, 0, 0, 0};
  sws_scale(scale_, planes, in_strides, 0, height, out_planes, out_strides);
}

void PictureConverter::Convert(const AVFrame& frame, std::vector<uint8_t>& out) {
  out.resize(size_t(layout_.width) * layout_.height * kBytesPerPixel);
  const bool turned = layout_.rotation == 90 || layout_.rotation == 270;
  const int upright_width = turned ? frame.height : frame.width;
  const int upright_height = turned ? frame.width : frame.height;
  VideoCrop c{upright_width, upright_height, 0, 0};
  if (layout_.cropped) {
    c = layout_.crop;
    // A stream may change its picture size midway; the crop was checked on the first.
    if (c.x + c.width > upright_width || c.y + c.height > upright_height)
      Fail("the picture changed to " + std::to_string(upright_width) + "x" + std::to_string(upright_height) +
           " midway, smaller than the crop");
  }
  if (ShrinkFirst(frame, c, out.data())) return;
  if (layout_.rotation == 0 && !layout_.cropped) {
    // Colour and size in one pass of swscale's.
    const bool shrinking = layout_.width < frame.width || layout_.height < frame.height;
    ToBgra(frame, frame, out.data(), layout_.width, layout_.height, shrinking ? kShrink : kEnlarge);
    return;
  }
  whole_.resize(size_t(frame.width) * frame.height * kBytesPerPixel);
  ToBgra(frame, frame, whole_.data(), frame.width, frame.height, SWS_POINT);
  const uint8_t* upright = whole_.data();
  if (layout_.rotation != 0) {
    upright_.resize(whole_.size());
    Rotate(whole_.data(), frame.width, frame.height, layout_.rotation, upright_.data());
    upright = upright_.data();
  }
  const size_t stride = size_t(upright_width) * kBytesPerPixel;
  Scale(upright + size_t(c.y) * stride + size_t(c.x) * kBytesPerPixel, int(stride), c.width, c.height, out.data());
}

}  // namespace kestrix::media::video
