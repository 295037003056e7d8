// VideoSource: the frames of a video file, an animated GIF or an animated PNG, decoded by
// FFmpeg's libraries and handed out as BGRA with their presentation times.
//
//   VideoSourceOptions options;
//   options.width = 480, options.start = 3, options.duration = 4;
//   VideoSource video("clip.mp4", options);
//   std::vector<uint8_t> bgra;
//   double time;
//   while (video.Next(bgra, time)) use(bgra, time);   // time in seconds from the start
//   video.end();                                       // when the last frame stops showing
//
// Colour: YUV is converted with the stream's own matrix (BT.601, BT.709, BT.2020) and
// range (limited, or full as JPEG and yuvj* streams are); an untagged stream takes BT.709
// from 720 rows up, BT.601 below, as players do. Deeper samples and 4:4:4 go through the
// same conversion; alpha is kept where the codec carries it (VP9 with alpha through
// libvpx, PNG, QuickTime Animation, FFV1, animated PNG and GIF).
//
// Geometry: the display matrix's rotation (multiples of 90 degrees) is applied, the crop
// is taken from the upright picture, non-square samples are widened to square pixels,
// and the frame is then scaled to the size asked for: area averaging when shrinking (no
// ringing for the palette to spend colours on, every source pixel counted), bicubic
// when enlarging.
//
// Time: frame k is handed out with its presentation time less the trim's start. With a
// start, the source is seeked to the key frame before it and decoded up to it; the frame
// showing at the start is handed out at time 0. Frames at or after start + duration are
// not handed out.
//
// Damage: packets the decoder refuses are skipped and counted; a source that ends
// before its declared duration, or with a read error, is marked truncated. Both leave
// every decoded frame in place. The libraries' own log lines are never printed: a
// VideoSource installs a process-wide log callback of FFmpeg's that drops them, and
// counts the decoder's errors of its own streams.
//
// Failures throw kestrix::media::Error: kFormat for a file that is no video (the message
// says what it holds), one without a video stream, a codec the libraries cannot decode,
// or frames larger than maxSide; kArgument for a crop outside the picture or a start at
// or past the end of the clip (the message gives the clip's duration); kSystem for a file
// that cannot be opened.
//
// The code that calls the libraries is loaded with them when the first source or writer
// is made (media/video/video_module.h); where it cannot be, each throws kFormat naming
// the files looked for and the loader's reasons.
#ifndef KESTRIX_MEDIA_VIDEO_SOURCE_H
#define KESTRIX_MEDIA_VIDEO_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrix::media {

// A rectangle of the upright picture, in its own pixels; width 0: the whole picture.
struct VideoCrop {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
};

struct VideoSourceOptions {
  int width = 0;      // of the frames handed out; 0: from height and the display aspect
  int height = 0;     // 0: from width and the display aspect; both 0: the display size
  VideoCrop crop;     // taken before scaling
  double start = 0;   // seconds from the clip's first frame
  double duration = 0;  // seconds; 0: to the end of the clip
  int maxSide = 65535;  // larger frames are refused before any is decoded
  // For decoding and converting; 0: one a core. Two or fewer decode on one thread, which
  // costs the least CPU time. The frames do not depend on it.
  size_t threads = 0;
};

struct VideoInfo {
  std::string container;  // FFmpeg's name of the format, "mov,mp4,m4a,3gp,3g2,mj2"
  std::string codec;      // the decoder's name, "h264"
  int storedWidth = 0;    // the picture as coded
  int storedHeight = 0;
  int rotation = 0;       // degrees clockwise the picture is turned to stand upright
  int width = 0;          // of the frames handed out
  int height = 0;
  double duration = 0;    // of the clip (or of the trim), seconds; 0 when not known
  double frameRate = 0;   // the stream's average, 0 when not known
};

class VideoSource {
 public:
  VideoSource(const std::filesystem::path& path, const VideoSourceOptions& options);
  ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  const VideoInfo& info() const;

  // The next frame, info().width x info().height pixels of 4 bytes, blue green red alpha,
  // top row first, and its time in seconds from the start. False after the last.
  bool Next(std::vector<uint8_t>& bgra, double& time);
  // The time of the frame ahead frames after the next one (0: the next one), without
  // converting it; false when the source has no such frame. A frame the caller will not
  // show is passed over with Skip, unconverted.
  bool Peek(size_t ahead, double& time);
  void Skip();
  // Tells the source the caller shows frames at the ticks of fps frames a second, as
  // FrameTimeline places them (0: at their own times). A frame that then spans no tick
  // need not be decoded where no other frame depends on it (a B frame no other refers
  // to): Peek still gives its time, and Next would hand out the frame decoded before it.
  // Frames that will show are converted ahead, on the source's threads. Call it before
  // the first Peek.
  void ShowAt(double fps);

  // After Next returned false: when the last frame stops showing, seconds from the start.
  double end() const;
  // Seconds decoded so far, from the start: for progress against info().duration.
  double decoded() const;
  // Packets the decoder refused or reported damaged; their frames are missing or patched.
  size_t damagedPackets() const;
  // The source ended before its declared duration, or with a read error.
  bool truncated() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrix::media

#endif
