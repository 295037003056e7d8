// VideoWriter: BGRA frames written as a video file through FFmpeg's libraries, for
// programs that make a clip to show or test the video source with. The container comes
// from the name (".mp4", ".mkv"); the video is H.264 where the libraries have libx264,
// MPEG-4 Part 2 otherwise, 4:2:0 at limited range with BT.601 colours, tagged so.
//
//   VideoWriter video("clip.mp4", 160, 120, 15);
//   for (const auto& frame : frames) video.Add(frame.data());   // width * height * 4 bytes
//   video.Finish();
//
// Failures throw kestrix::media::Error (kFormat, or kSystem for the file); a writer
// destroyed without Finish, or after a failure, removes what it wrote.
#ifndef KESTRIX_MEDIA_VIDEO_WRITER_H
#define KESTRIX_MEDIA_VIDEO_WRITER_H

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kestrix::media {

class VideoWriter {
 public:
  VideoWriter(const std::filesystem::path& path, int width, int height, int fps);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  void Add(const uint8_t* bgra);
  void Finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrix::media

#endif
