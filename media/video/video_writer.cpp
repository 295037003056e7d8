/*
 * Turns BGRA pictures of one fixed size into a compressed video file, through swscale, an FFmpeg
 * encoder and a muxer. Construction sets up the whole chain and writes the container's header;
 * after that each picture is converted, numbered and encoded, and finishing drains the encoder
 * before the trailer is written. One frame and one packet are reused for the whole clip, so calls
 * on an encoder must not overlap. A file that was not finished is deleted when its encoder goes.
 */
#include "video_module.h"

#include <cerrno>
#include <string>

#include "ffmpeg_log.h"
#include "kestrix/media/error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace kestrix::media {

namespace {

// The longest run from one key frame to the next, in frames: at 15 fps, two seconds.
constexpr int kKeyFrameEvery = 30;
constexpr int kBytesPerPixel = 4;
constexpr int kLimitedRange = 0, kFullRange = 1;
// swscale takes contrast and saturation in 16.16 fixed point, so 1 << 16 is a factor of 1.0.
constexpr int kUnitBrightness = 0, kUnitContrast = 1 << 16, kUnitSaturation = 1 << 16;
// Quality for a clip that is shown, not stored: visually clean at small sizes.
constexpr char kX264Quality[] = "18";
constexpr int kMpeg4Quantiser = 3;

[[noreturn]] void Fail(const std::string& message) { throw Error(ErrorKind::kFormat, message); }

}  // namespace

class VideoEncoder {
 public:
  VideoEncoder(const std::filesystem::path& path, int width, int height, int fps) : path_(path) {
    video::KeepLogQuiet();
    try {
      Open(width, height, fps);
    } catch (...) {
      // A constructor that throws never reaches its destructor, so what Open had acquired is freed
      // here.
      Release();
      throw;
    }
  }

  ~VideoEncoder() { Release(); }

  void Add(const uint8_t* bgra) {
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // fresh one then, so that queued pictures are not overwritten.
    if (av_frame_make_writable(frame_) < 0) throw std::bad_alloc();
    const uint8_t* planes[4] = {bgra, nullptr, nullptr, nullptr};
    // Rows are tightly packed: at width 320 each takes 1280 bytes, and the caller's buffer must
    // hold height such rows.
    const int strides[4] = {encoder_->width * kBytesPerPixel, 0, 0, 0};
    sws_scale(convert_, planes, strides, 0, encoder_->height, frame_->data, frame_->linesize);
    // Times count frames in units of 1/fps: at 30 fps, frame 45 shows at 1.5 s.
    frame_->pts = next_pts_++;
    Encode(frame_);
  }

  void Finish() {
    Encode(nullptr);
    if (av_write_trailer(format_) < 0) Fail(path_.string() + ": the container cannot be finished");
    if (avio_closep(&format_->pb) < 0) Fail(path_.string() + ": cannot be closed");
    // Set last: a failure in any step above leaves it false, and Release then removes the partial
    // file.
    finished_ = true;
  }

 private:
  void Open(int width, int height, int fps) {
    const std::string name = path_.string();
    if (avformat_alloc_output_context2(&format_, nullptr, nullptr, name.c_str()) < 0 || !format_)
      Fail(name + ": no container of that name the libraries write");
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) Fail(name + ": the libraries have neither an H.264 nor an MPEG-4 encoder");
    stream_ = avformat_new_stream(format_, nullptr);
    encoder_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!stream_ || !encoder_ || !frame_ || !packet_) throw std::bad_alloc();
    encoder_->width = width, encoder_->height = height;
    encoder_->time_base = AVRational{1, fps};
    encoder_->framerate = AVRational{fps, 1};
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder_->gop_size = kKeyFrameEvery;
    // These tags tell players what the conversion below produces, BT.601 in limited range; change
    // both together.
    encoder_->colorspace = AVCOL_SPC_SMPTE170M;
    encoder_->color_range = AVCOL_RANGE_MPEG;
    encoder_->color_primaries = AVCOL_PRI_SMPTE170M;
    encoder_->color_trc = AVCOL_TRC_SMPTE170M;
    // Such containers keep the codec's headers once, in their own header. The flag must be set
    // before the encoder is opened.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->id == AV_CODEC_ID_H264) {
      av_opt_set(encoder_->priv_data, "crf", kX264Quality, 0);
    } else {
      encoder_->flags |= AV_CODEC_FLAG_QSCALE;
      encoder_->global_quality = FF_QP2LAMBDA * kMpeg4Quantiser;
    }
    if (avcodec_open2(encoder_, codec, nullptr) < 0) Fail(name + ": the " + codec->name + " encoder cannot be opened");
    if (avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) throw std::bad_alloc();
    // Only a request: writing the header may change the stream's time base, which is why Encode
    // rescales each packet.
    stream_->time_base = encoder_->time_base;

    frame_->format = encoder_->pix_fmt, frame_->width = width, frame_->height = height;
    if (av_frame_get_buffer(frame_, 0) < 0) throw std::bad_alloc();
    convert_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                              SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!convert_) Fail(name + ": frames of " + std::to_string(width) + "x" + std::to_string(height) + " cannot be converted");
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(convert_, bt601, kFullRange, bt601, kLimitedRange, kUnitBrightness, kUnitContrast,
                             kUnitSaturation);
    const int opened = avio_open(&format_->pb, name.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) ThrowSystemError(name, AVUNERROR(opened));
    if (avformat_write_header(format_, nullptr) < 0) Fail(name + ": the container's header cannot be written");
  }

  void Release() {
    if (format_ && format_->pb) avio_closep(&format_->pb);
    if (!finished_) {
      // Taking an error code keeps remove from throwing, as this also runs in the destructor.
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
    sws_freeContext(convert_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&encoder_);
    // Frees the stream too, so stream_ needs no release of its own.
    avformat_free_context(format_);
    format_ = nullptr;
  }

  // Sends a frame (nullptr: the end) and writes every packet that comes out.
  void Encode(const AVFrame* frame) {
    if (avcodec_send_frame(encoder_, frame) < 0) Fail(path_.string() + ": the encoder refused a frame");
    for (;;) {
      const int r = avcodec_receive_packet(encoder_, packet_);
      // EAGAIN means the encoder wants another frame first, EOF that it is drained.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) Fail(path_.string() + ": the encoder failed");
      // With 30 fps and a stream time base of 1/15360, time 1 becomes 512.
      av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // The call takes over the packet's data and leaves it blank, ready for the next round
      // without an unref.
      if (av_interleaved_write_frame(format_, packet_) < 0) Fail(path_.string() + ": a packet cannot be written");
    }
  }

  std::filesystem::path path_;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* convert_ = nullptr;
  int64_t next_pts_ = 0;
  bool finished_ = false;
};

// The module's calls of a writer, each the encoder's own.
const video::WriterCalls video::kWriterCalls = {
    [](const std::filesystem::path& path, int width, int height, int fps) {
      return new VideoEncoder(path, width, height, fps);
    },
    [](VideoEncoder* encoder) { delete encoder; },
    [](VideoEncoder& encoder, const uint8_t* bgra) { encoder.Add(bgra); },
    [](VideoEncoder& encoder) { encoder.Finish(); },
};

}  // namespace kestrix::media
