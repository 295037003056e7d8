// FFmpeg's log, kept off the terminal: the libraries print their warnings to standard
// error by default, which would tear through a progress bar and say nothing a user of
// this engine can act on. Errors a decoder of ours reports are counted for its source.
#ifndef KESTRIX_MEDIA_VIDEO_FFMPEG_LOG_H
#define KESTRIX_MEDIA_VIDEO_FFMPEG_LOG_H

#include <atomic>
#include <cstddef>

namespace kestrix::media::video {

// Puts the log callback in place (once a process): nothing reaches standard error.
void KeepLogQuiet();

// One decoder's count of errors, registered while the decoder lives; the decoder's
// context carries its address as its opaque value.
class DecoderErrors {
 public:
  DecoderErrors();   // installs the log callback the first time
  ~DecoderErrors();
  DecoderErrors(const DecoderErrors&) = delete;
  DecoderErrors& operator=(const DecoderErrors&) = delete;

  // Errors reported since the last call.
  size_t Take() { return count_.exchange(0); }
  void Add() { ++count_; }

 private:
  std::atomic<size_t> count_{0};
};

}  // namespace kestrix::media::video

#endif
