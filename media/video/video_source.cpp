#include "video_module.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>

#include "ffmpeg_log.h"
#include "gif/worker_pool.h"
#include "kestrix/media/error.h"
#include "kestrix/media/frame_timeline.h"
#include "picture_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
}

namespace kestrix::media {

namespace {

using video::DecoderErrors;
using video::PictureConverter;
using video::PictureLayout;

constexpr double kFallbackFrameSeconds = 0.1;  // a frame of unknown length
// A source that stops this much short of the duration its header declares was cut off;
// less is the usual slack between a container's and a stream's idea of the length.
constexpr double kTruncatedBy = 1.0;
constexpr int kDegreesRightAngle = 90;
constexpr int kDegreesTurn = 360;
constexpr size_t kSniffBytes = 48;
// Conversions run side by side on this many threads at most, each frame's on one: more
// would hold more decoded pictures than they gain.
constexpr size_t kConversionThreads = 6;
// H.264's frame threads cost the decoder a third more CPU time than one thread does (a
// 1080p pan decoded alone: 1.45 s on two threads, 1.08 s on one). They pay where other
// cores would wait for frames. On this many cores or fewer the writer's threads keep
// the cores busy once the frames are in, and one decoder thread saves a tenth of the
// run's CPU time for a run a tenth longer.
constexpr size_t kMostCoresForOneDecoderThread = 2;

[[noreturn]] void FailFormat(const std::string& message) { throw Error(ErrorKind::kFormat, message); }
[[noreturn]] void FailArgument(const std::string& message) { throw Error(ErrorKind::kArgument, message); }

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// What a file the libraries do not read holds, in a few words for the message.
std::string Describe(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char bytes[kSniffBytes];
  in.read(bytes, sizeof bytes);
  const size_t got = size_t(in.gcount());
  if (got == 0) return "an empty file";
  bool text = true;
  for (size_t i = 0; i < got; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') text = false;
  }
  constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G'}, kJpeg[] = {0xFF, 0xD8, 0xFF};
  if (got >= sizeof kPng && std::memcmp(bytes, kPng, sizeof kPng) == 0) return "a damaged PNG image";
  if (got >= sizeof kJpeg && std::memcmp(bytes, kJpeg, sizeof kJpeg) == 0) return "a damaged JPEG image";
  if (text) {
    std::string line(bytes, got);
    line = line.substr(0, line.find_first_of("\r\n"));
    return "text starting \"" + line + "\"";
  }
  std::string hex = "data starting with the bytes";
  for (size_t i = 0; i < std::min<size_t>(got, 8); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02x", static_cast<unsigned char>(bytes[i]));
    hex += b;
  }
  return hex;
}

std::string StreamList(const AVFormatContext& f) {
  std::string list;
  for (unsigned i = 0; i < f.nb_streams; ++i) {
    const AVCodecParameters& p = *f.streams[i]->codecpar;
    const char* type = av_get_media_type_string(p.codec_type);
    if (!list.empty()) list += ", ";
    list += std::string(type ? type : "unknown") + " " + avcodec_get_name(p.codec_id);
  }
  return list.empty() ? "no streams at all" : list;
}

std::string TagText(uint32_t tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = char(tag >> (8 * i));
    text += c >= 0x20 && c < 0x7f ? c : '.';
  }
  return text;
}

// Degrees clockwise that turn the stored picture upright, from the display matrix phones
// write, to the nearest right angle.
int RotationOf(const AVStream& s) {
  const uint8_t* matrix = av_stream_get_side_data(&s, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  const double counter_clockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(counter_clockwise)) return 0;
  const long quarters = std::lround(-counter_clockwise / kDegreesRightAngle);
  return int(((quarters % 4) + 4) % 4) * kDegreesRightAngle % kDegreesTurn;
}

// Matroska keeps each track's length in a "DURATION" tag, HH:MM:SS.nnnnnnnnn: the video's
// own, where the file's may be its audio's, longer.
double TaggedDuration(const AVStream& s) {
  const AVDictionaryEntry* tag = av_dict_get(s.metadata, "DURATION", nullptr, 0);
  int hours = 0, minutes = 0;
  double seconds = 0;
  if (!tag || std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return 0;
  return (hours * 60.0 + minutes) * 60.0 + seconds;
}

struct Packet {
  AVPacket* p = av_packet_alloc();
  ~Packet() { av_packet_free(&p); }
};

struct Picture {
  AVFrame* f = av_frame_alloc();
  Picture() = default;
  Picture(const Picture&) = delete;
  ~Picture() { av_frame_free(&f); }
};

struct CloseFormat {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

struct FreeDecoder {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// A frame's conversion, started on the source's threads before the caller asks for it.
struct Conversion {
  std::vector<uint8_t> bgra;
  std::future<void> done;
};

struct TimedPicture {
  std::unique_ptr<Picture> picture;
  double time = 0;
  std::unique_ptr<Conversion> conversion;  // none: converted when handed out
};

// Converters free for the next conversion: each thread's conversion takes one for the
// frame, so no two share the scaler's state. All are made alike and give the same pixels.
class ConverterShelf {
 public:
  explicit ConverterShelf(const PictureLayout& layout) : layout_(layout) {}

  std::unique_ptr<PictureConverter> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return std::make_unique<PictureConverter>(layout_);
    auto converter = std::move(free_.back());
    free_.pop_back();
    return converter;
  }

  void Give(std::unique_ptr<PictureConverter> converter) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(converter));
  }

 private:
  const PictureLayout layout_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PictureConverter>> free_;
};

}  // namespace

class VideoDecoder {
 public:
  VideoDecoder(const std::filesystem::path& path, const VideoSourceOptions& options) : options_(options) {
    if (!packet_.p) throw std::bad_alloc();
    Open(path);
    FindStream(path);
    Lay(path);
    OpenDecoder();
    Seek();
  }

  const VideoInfo& info() const { return info_; }

  bool Next(std::vector<uint8_t>& bgra, double& time) {
    // Frames decoded ahead keep the conversion threads busy while this one is handed out.
    if (!Fill(pool_ ? pool_->size() : 0) && ready_.empty()) return false;
    TimedPicture next = Pop();
    if (next.conversion) {
      next.conversion->done.get();
      bgra.swap(next.conversion->bgra);
    } else {
      auto converter = converters_->Take();
      converter->Convert(*next.picture->f, bgra);
      converters_->Give(std::move(converter));
    }
    time = next.time - start_;
    return true;
  }

  bool Peek(size_t ahead, double& time) {
    if (!Fill(ahead)) return false;
    time = ready_[ahead].time - start_;
    return true;
  }

  void Skip() {
    if (!Fill(0)) return;
    const TimedPicture skipped = Pop();
    if (skipped.conversion) skipped.conversion->done.wait();
  }

  void ShowAt(double fps) {
    show_fps_ = fps;
    plan_.emplace(fps);
    const size_t threads = Threads();
    if (threads > 1) pool_ = std::make_unique<gif::WorkerPool>(std::min(threads, kConversionThreads));
  }

  double end() const {
    const double last = stopped_ ? stop_ : std::min(last_end_, stop_);
    return std::max(0.0, last - start_);
  }
  double decoded() const { return std::max(0.0, std::min(decoded_, stop_) - start_); }
  size_t damaged() const { return damaged_; }
  bool truncated() const { return read_error_ || (declared_ > 0 && !stopped_ && last_end_ < declared_ - kTruncatedBy); }

 private:
  // The threads asked for, else the cores this process may run on, as the decoder
  // counts them for its own threads.
  size_t Threads() const { return options_.threads > 0 ? options_.threads : size_t(av_cpu_count()); }

  // Decodes until more than ahead frames are ready; false when the source has fewer.
  bool Fill(size_t ahead) {
    while (ready_.size() <= ahead && Pump()) {
    }
    if (ready_.size() <= ahead && held_.picture) {
      // The start falls inside the last frame.
      if (last_end_ > start_) Emit(std::move(held_), start_);
      held_ = TimedPicture{};
    }
    if (ready_.empty() && !given_ && start_ > 0)
      FailArgument("the start " + Seconds(start_) + " is past the last frame of the clip (" + Seconds(last_end_) +
                   " long)");
    given_ = given_ || !ready_.empty();
    Plan();
    return ready_.size() > ahead;
  }

  TimedPicture Pop() {
    TimedPicture front = std::move(ready_.front());
    ready_.pop_front();
    if (planned_ > 0) --planned_;
    return front;
  }

  // Places each frame whose successor is known on a timeline of the caller's rate, as
  // the caller will, and starts converting those it will show. A frame's place depends
  // only on the times before and after it, so the pixels do not depend on the threads.
  void Plan() {
    if (!plan_) return;
    for (; planned_ + 1 < ready_.size(); ++planned_) {
      TimedPicture& frame = ready_[planned_];
      if (!plan_->Place(frame.time - start_, ready_[planned_ + 1].time - start_) || !pool_) continue;
      frame.conversion = std::make_unique<Conversion>();
      Conversion* conversion = frame.conversion.get();
      const AVFrame* picture = frame.picture->f;
      ConverterShelf* converters = converters_.get();
      conversion->done = pool_->Submit([conversion, picture, converters] {
        auto converter = converters->Take();
        converter->Convert(*picture, conversion->bgra);
        converters->Give(std::move(converter));
      });
    }
  }

  void Open(const std::filesystem::path& path) {
    const std::string name = path.string();
    AVFormatContext* opened = nullptr;
    const int r = avformat_open_input(&opened, name.c_str(), nullptr, nullptr);
    format_.reset(opened);
    if (r == AVERROR(ENOENT) || r == AVERROR(EACCES) || r == AVERROR(EISDIR) || r == AVERROR(ENOTDIR))
      ThrowSystemError(name + ": cannot open", AVUNERROR(r));
    if (r < 0) FailFormat(name + ": not a video or image file the libraries read (" + Describe(path) + ")");
    if (avformat_find_stream_info(format_.get(), nullptr) < 0)
      FailFormat(name + ": the streams of this " + format_->iformat->name + " file cannot be read");
  }

  void FindStream(const std::filesystem::path& path) {
    const std::string name = path.string();
    const AVCodec* codec = nullptr;
    index_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index_ == AVERROR_STREAM_NOT_FOUND)
      FailFormat(name + ": has no video stream (it holds " + StreamList(*format_.get()) + ")");
    if (index_ == AVERROR_DECODER_NOT_FOUND) {
      const int i = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      const AVCodecParameters& p = *format_->streams[i]->codecpar;
      FailFormat(name + ": its video is in a codec the libraries cannot decode (" + avcodec_get_name(p.codec_id) +
                 ", tag " + TagText(p.codec_tag) + ")");
    }
    if (index_ < 0) FailFormat(name + ": no video stream can be read: " + AvText(index_));
    stream_ = format_->streams[index_];
    // FFmpeg's own VP9 decoder drops the alpha plane WebM keeps beside each frame;
    // libvpx's decodes it.
    const AVDictionaryEntry* alpha = av_dict_get(stream_->metadata, "alpha_mode", nullptr, 0);
    if (stream_->codecpar->codec_id == AV_CODEC_ID_VP9 && alpha && std::string(alpha->value) == "1")
      if (const AVCodec* vpx = avcodec_find_decoder_by_name("libvpx-vp9")) codec = vpx;
    codec_ = codec;
  }

  // The size of the frames handed out, from the upright picture, the crop, the sample
  // aspect and the sides asked for.
  void Lay(const std::filesystem::path& path) {
    const AVCodecParameters& p = *stream_->codecpar;
    if (p.width <= 0 || p.height <= 0)
      FailFormat(path.string() + ": its " + avcodec_get_name(p.codec_id) + " pictures cannot be decoded (" +
                 Describe(path) + ")");
    PictureLayout layout;
    layout.rotation = RotationOf(*stream_);
    const bool turned = layout.rotation % 180 != 0;
    const int upright_w = turned ? p.height : p.width, upright_h = turned ? p.width : p.height;
    VideoCrop c{upright_w, upright_h, 0, 0};
    if (options_.crop.width > 0) {
      c = options_.crop;
      if (c.width < 1 || c.height < 1 || c.x < 0 || c.y < 0 || c.x + int64_t(c.width) > upright_w ||
          c.y + int64_t(c.height) > upright_h)
        FailArgument("the crop " + std::to_string(c.width) + "x" + std::to_string(c.height) + "+" +
                     std::to_string(c.x) + "+" + std::to_string(c.y) + " lies outside the " +
                     std::to_string(upright_w) + "x" + std::to_string(upright_h) + " picture");
      layout.cropped = true;
      layout.crop = c;
    }
    AVRational sar = av_guess_sample_aspect_ratio(format_.get(), stream_, nullptr);
    const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    const double display_w = c.width * (turned ? 1.0 : aspect), display_h = c.height * (turned ? aspect : 1.0);
    int w = options_.width, h = options_.height;
    if (w > 0 && h <= 0) h = int(std::lround(w * display_h / display_w));
    if (h > 0 && w <= 0) w = int(std::lround(h * display_w / display_h));
    if (w <= 0 && h <= 0) w = int(std::lround(display_w)), h = int(std::lround(display_h));
    layout.width = std::max(w, 1), layout.height = std::max(h, 1);
    if (layout.width > options_.maxSide || layout.height > options_.maxSide)
      FailFormat(path.string() + ": frames of " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                 " are larger than " + std::to_string(options_.maxSide) + " pixels a side");
    converters_ = std::make_unique<ConverterShelf>(layout);

    info_.container = format_->iformat->name;
    info_.codec = codec_->name;
    info_.storedWidth = p.width, info_.storedHeight = p.height;
    info_.rotation = layout.rotation;
    info_.width = layout.width, info_.height = layout.height;
    const AVRational rate = stream_->avg_frame_rate;
    info_.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    frame_seconds_ = info_.frameRate > 0 ? 1 / info_.frameRate : kFallbackFrameSeconds;
    time_base_ = av_q2d(stream_->time_base);
    origin_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
    if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0)
      declared_ = stream_->duration * time_base_;
    else if (const double tagged = TaggedDuration(*stream_); tagged > 0)
      declared_ = tagged;
    else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
      declared_ = double(format_->duration) / AV_TIME_BASE;
    start_ = options_.start;
    if (declared_ > 0 && start_ >= declared_)
      FailArgument("the start " + Seconds(start_) + " is at or past the end of the clip (" + Seconds(declared_) +
                   " long)");
    stop_ = options_.duration > 0 ? start_ + options_.duration : HUGE_VAL;
    if (declared_ > 0) info_.duration = std::min(stop_, declared_) - start_;
    else if (options_.duration > 0) info_.duration = options_.duration;
  }

  void OpenDecoder() {
    decoder_.reset(avcodec_alloc_context3(codec_));
    if (!decoder_.get()) throw std::bad_alloc();
    if (avcodec_parameters_to_context(decoder_.get(), stream_->codecpar) < 0) throw std::bad_alloc();
    decoder_->opaque = &errors_;
    // 0: the decoder's own choice, one a core.
    decoder_->thread_count = Threads() <= kMostCoresForOneDecoderThread ? 1 : int(options_.threads);
    decoder_->pkt_timebase = stream_->time_base;
    const int r = avcodec_open2(decoder_.get(), codec_, nullptr);
    if (r < 0) FailFormat(std::string("the ") + codec_->name + " decoder cannot be opened: " + AvText(r));
  }

  // To the key frame before the start; frames from there to the start are decoded and
  // dropped. A source that cannot seek is read from its beginning instead.
  void Seek() {
    if (start_ <= 0) return;
    const int64_t target = origin_ + int64_t(start_ / time_base_);
    if (av_seek_frame(format_.get(), index_, target, AVSEEK_FLAG_BACKWARD) >= 0) avcodec_flush_buffers(decoder_.get());
  }

  // Reads one packet of the stream into the decoder and takes the frames that come out;
  // false once no frame can come any more.
  bool Pump() {
    if (drained_ || stopped_) return false;
    if (!flushing_) {
      const int r = av_read_frame(format_.get(), packet_.p);
      if (r < 0) {
        if (r != AVERROR_EOF) read_error_ = true;
        flushing_ = true;
        avcodec_send_packet(decoder_.get(), nullptr);
      } else if (packet_.p->stream_index != index_) {
        av_packet_unref(packet_.p);
        return true;
      } else {
        const int64_t pts = packet_.p->pts;
        const bool pass = PassOver(pts);
        decoder_->skip_frame = pass ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        const int sent = avcodec_send_packet(decoder_.get(), packet_.p);
        av_packet_unref(packet_.p);
        damaged_packet_ = sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF;
        if (pass && sent >= 0) passed_.insert(pts);
      }
    }
    Receive();
    if (damaged_packet_ || errors_.Take() != 0) ++damaged_;
    damaged_packet_ = false;
    return !drained_ && !stopped_;
  }

  void Receive() {
    while (!stopped_) {
      auto picture = std::make_unique<Picture>();
      if (!picture->f) throw std::bad_alloc();
      const int r = avcodec_receive_frame(decoder_.get(), picture->f);
      if (r == AVERROR(EAGAIN)) return;
      if (r == AVERROR_EOF || (r < 0 && flushing_)) {
        TakePassedBefore(INT64_MAX);
        drained_ = true;
        return;
      }
      if (r < 0) {
        damaged_packet_ = true;
        return;
      }
      if (picture->f->decode_error_flags != 0 || (picture->f->flags & AV_FRAME_FLAG_CORRUPT) != 0)
        damaged_packet_ = true;
      const int64_t pts = picture->f->best_effort_timestamp;
      // Frames passed over are placed by their packets' times: only while the decoder's
      // times are those.
      if (pts == AV_NOPTS_VALUE || pts != picture->f->pts) may_pass_ = false;
      TakePassedBefore(pts);
      passed_.erase(pts);
      if (pts != AV_NOPTS_VALUE) sent_.erase(sent_.begin(), sent_.lower_bound(pts));
      if (show_fps_ > 0) {
        av_frame_unref(shown_->f);
        if (av_frame_ref(shown_->f, picture->f) < 0) throw std::bad_alloc();
      }
      Take(std::move(picture));
    }
  }

  // Places a decoded frame by its time against the trim.
  void Take(std::unique_ptr<Picture> picture) {
    const AVFrame& f = *picture->f;
    const int64_t pts = f.best_effort_timestamp;
    const double time = pts != AV_NOPTS_VALUE ? (pts - origin_) * time_base_ : last_end_;
    const double length = f.pkt_duration > 0 ? f.pkt_duration * time_base_ : frame_seconds_;
    if (seen_ && time <= last_time_) return;  // a repeated or backward time: nothing to show
    seen_ = true;
    last_time_ = time;
    last_end_ = time + length;
    decoded_ = time;
    if (time >= stop_) {
      stopped_ = true;
      if (held_.picture) Emit(std::move(held_), start_);
      return;
    }
    if (time < start_) {
      held_ = TimedPicture{std::move(picture), time, nullptr};
      return;
    }
    if (held_.picture && time > start_) Emit(std::move(held_), start_);
    held_ = TimedPicture{};
    Emit(TimedPicture{std::move(picture), time, nullptr}, time);
  }

  // Whether the frame of a packet about to be decoded would show at no tick of the rate
  // the caller resamples to, judged from the next time among the packets read so far: a
  // frame still to come can only come sooner, and shorten its span further. Such a frame
  // is decoded only when other frames depend on it.
  bool PassOver(int64_t pts) {
    if (pts == AV_NOPTS_VALUE) may_pass_ = false;
    if (!may_pass_ || show_fps_ <= 0) return false;
    sent_.insert(pts);
    const auto after = sent_.upper_bound(pts);
    if (after == sent_.end()) return false;
    const double time = (pts - origin_) * time_base_, next = (*after - origin_) * time_base_;
    if (time >= stop_ || next >= stop_) return false;
    if (next <= start_) return true;  // followed by another frame before the start
    // A frame over the start is handed out at it.
    const double shown = time < start_ ? start_ : time;
    return !FrameTimeline::SpansTick(shown - start_, next - start_, show_fps_);
  }

  // Frames passed over that the decoder left out, before the frame at pts (INT64_MAX: at
  // the end), each with its time and the picture of the decoded frame before it.
  void TakePassedBefore(int64_t pts) {
    while (!passed_.empty() && *passed_.begin() < pts) {
      const int64_t passed = *passed_.begin();
      passed_.erase(passed_.begin());
      if (!shown_->f->buf[0]) continue;
      auto picture = std::make_unique<Picture>();
      if (!picture->f || av_frame_ref(picture->f, shown_->f) < 0) throw std::bad_alloc();
      picture->f->best_effort_timestamp = passed;
      picture->f->pkt_duration = 0;
      Take(std::move(picture));
    }
  }

  void Emit(TimedPicture picture, double time) {
    picture.time = time;
    ready_.push_back(std::move(picture));
  }

  const VideoSourceOptions options_;
  std::unique_ptr<AVFormatContext, CloseFormat> format_;
  AVStream* stream_ = nullptr;
  const AVCodec* codec_ = nullptr;
  std::unique_ptr<AVCodecContext, FreeDecoder> decoder_;
  int index_ = -1;
  Packet packet_;
  DecoderErrors errors_;
  std::unique_ptr<ConverterShelf> converters_;
  VideoInfo info_;

  double time_base_ = 0;
  int64_t origin_ = 0;       // the stream's first time, in its time base
  double declared_ = 0;      // the length the header gives, seconds; 0: none
  double frame_seconds_ = kFallbackFrameSeconds;
  double start_ = 0;
  double stop_ = HUGE_VAL;   // the trim's end
  bool flushing_ = false;
  bool drained_ = false;
  bool stopped_ = false;     // a frame at or past the trim's end was seen
  bool read_error_ = false;
  bool damaged_packet_ = false;
  bool seen_ = false;
  bool given_ = false;
  double last_time_ = 0;
  double last_end_ = 0;
  double decoded_ = 0;
  size_t damaged_ = 0;
  TimedPicture held_;        // the last frame before the start
  std::deque<TimedPicture> ready_;
  double show_fps_ = 0;      // the caller's rate; 0: every frame may show
  bool may_pass_ = true;     // packet and frame times agree so far
  std::set<int64_t> sent_;   // times of packets read, from the last frame out on
  std::set<int64_t> passed_; // packets sent to be left out if no frame depends on them
  std::unique_ptr<Picture> shown_ = std::make_unique<Picture>();  // the last frame out
  std::optional<FrameTimeline> plan_;  // the caller's timeline, as far as frames are known
  size_t planned_ = 0;       // frames at the front of ready_ already placed on it
  // Last, so that it finishes its conversions before the pictures and converters go.
  std::unique_ptr<gif::WorkerPool> pool_;
};

// The module's calls of a source, each the decoder's own.
const video::SourceCalls video::kSourceCalls = {
    [](const std::filesystem::path& path, const VideoSourceOptions& options) { return new VideoDecoder(path, options); },
    [](VideoDecoder* decoder) { delete decoder; },
    [](const VideoDecoder& decoder) -> const VideoInfo& { return decoder.info(); },
    [](VideoDecoder& decoder, std::vector<uint8_t>& bgra, double& time) { return decoder.Next(bgra, time); },
    [](VideoDecoder& decoder, size_t ahead, double& time) { return decoder.Peek(ahead, time); },
    [](VideoDecoder& decoder) { decoder.Skip(); },
    [](VideoDecoder& decoder, double fps) { decoder.ShowAt(fps); },
    [](const VideoDecoder& decoder) { return decoder.end(); },
    [](const VideoDecoder& decoder) { return decoder.decoded(); },
    [](const VideoDecoder& decoder) { return decoder.damaged(); },
    [](const VideoDecoder& decoder) { return decoder.truncated(); },
};

}  // namespace kestrix::media
