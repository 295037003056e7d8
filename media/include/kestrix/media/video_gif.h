// A video's frames into a GIF writer, placed by their times: the one loop the command
// and the Python module share.
//
//   VideoSource video(path, source_options);
//   GifWriterOptions o;  o.width = video.info().width;  o.height = video.info().height;
//   GifWriter writer(o, sink);
//   const int64_t end = AddVideoFrames(video, writer, fps, progress);
//   (warn of video.damagedPackets() and video.truncated() here)
//   writer.FinishAt(end);
#ifndef KESTRIX_MEDIA_VIDEO_GIF_H
#define KESTRIX_MEDIA_VIDEO_GIF_H

#include <cstdint>
#include <functional>

#include "kestrix/media/gif_writer.h"
#include "kestrix/media/video_source.h"

namespace kestrix::media {

// Adds every frame the source hands out through writer.AddAt, resampled to fps frames a
// second (0: the source's own times, at most 50 a second) and returns the end to give
// FinishAt, in hundredths. progress, when set, gets the seconds decoded after each
// frame. Throws kFormat when the source hands out no frame.
int64_t AddVideoFrames(VideoSource& video, GifWriter& writer, double fps,
                       const std::function<void(double decoded)>& progress = {});

}  // namespace kestrix::media

#endif
