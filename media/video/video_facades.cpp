// VideoSource and VideoWriter as the engines' users see them: each call goes through the
// video module's table to the decoder or encoder the module made (video_module.h).
#include "kestrix/media/video_source.h"
#include "kestrix/media/video_writer.h"
#include "video_module.h"

namespace kestrix::media {

// Ties a decoder to the table that opened it, so that the same table closes it. Module() throws
// when no module could be loaded, and constructing a VideoSource then fails with that error.
class VideoSource::Impl {
 public:
  Impl(const std::filesystem::path& path, const VideoSourceOptions& options)
      : calls(*video::Module().source), decoder(calls.open(path, options)) {}
  // Does not run when the constructor throws, so close is only called with what open returned.
  ~Impl() { calls.close(decoder); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Must stay declared before decoder: members are initialised in this order, and decoder's
  // initialiser calls through it.
  const video::SourceCalls& calls;
  VideoDecoder* const decoder;
};

VideoSource::VideoSource(const std::filesystem::path& path, const VideoSourceOptions& options)
    : impl_(std::make_unique<Impl>(path, options)) {}

// Defaulted here, below Impl, because destroying impl_ needs the complete type.
VideoSource::~VideoSource() = default;

const VideoInfo& VideoSource::info() const { return impl_->calls.info(*impl_->decoder); }

bool VideoSource::Next(std::vector<uint8_t>& bgra, double& time) { return impl_->calls.next(*impl_->decoder, bgra, time); }

// AddVideoFrames peeks at 0 for the current frame and at 1 for the one after, then moves on with
// either Next or Skip.
bool VideoSource::Peek(size_t ahead, double& time) { return impl_->calls.peek(*impl_->decoder, ahead, time); }

void VideoSource::Skip() { impl_->calls.skip(*impl_->decoder); }

void VideoSource::ShowAt(double fps) { impl_->calls.showAt(*impl_->decoder, fps); }

double VideoSource::end() const { return impl_->calls.end(*impl_->decoder); }

double VideoSource::decoded() const { return impl_->calls.decoded(*impl_->decoder); }

size_t VideoSource::damagedPackets() const { return impl_->calls.damaged(*impl_->decoder); }

bool VideoSource::truncated() const { return impl_->calls.truncated(*impl_->decoder); }

class VideoWriter::Impl {
 public:
  Impl(const std::filesystem::path& path, int width, int height, int fps)
      : calls(*video::Module().writer), encoder(calls.open(path, width, height, fps)) {}
  // Destruction calls close alone, never finish; a caller that wants finish to run has to call
  // Finish itself.
  ~Impl() { calls.close(encoder); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const video::WriterCalls& calls;
  VideoEncoder* const encoder;
};

VideoWriter::VideoWriter(const std::filesystem::path& path, int width, int height, int fps)
    : impl_(std::make_unique<Impl>(path, width, height, fps)) {}

VideoWriter::~VideoWriter() = default;

// No length is passed along, so the buffer must match the picture size given to the constructor.
void VideoWriter::Add(const uint8_t* bgra) { impl_->calls.add(*impl_->encoder, bgra); }

void VideoWriter::Finish() { impl_->calls.finish(*impl_->encoder); }

}  // namespace kestrix::media
