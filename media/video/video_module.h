// The video module: the code that calls FFmpeg's libraries, built as a library of its
// own (kestrix-video.so) that the engines load when the first video is opened, so that
// a program which never opens one (the command's other subcommands, `import kestrix`)
// never loads FFmpeg's libraries and the hundred and more they pull in.
//
// The module hands out one table of calls. Module and engines come from one build, so
// the calls pass C++ types and exceptions (kestrix::media::Error) as they are; the
// version tells a module of another build, which the engines refuse.
#ifndef KESTRIX_MEDIA_VIDEO_VIDEO_MODULE_H
#define KESTRIX_MEDIA_VIDEO_VIDEO_MODULE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "kestrix/media/video_source.h"

namespace kestrix::media {

class VideoDecoder;  // the source's frames, from FFmpeg's demuxer and decoder
class VideoEncoder;  // the writer's frames, through FFmpeg's encoder and muxer

namespace video {

// Raised whenever a call of the table, or a type a call passes, changes.
constexpr uint32_t kModuleVersion = 1;
constexpr char kModuleFile[] = "kestrix-video.so";
constexpr char kModuleEntry[] = "kestrix_video_module";

struct SourceCalls {
  VideoDecoder* (*open)(const std::filesystem::path& path, const VideoSourceOptions& options);
  void (*close)(VideoDecoder* decoder);
  const VideoInfo& (*info)(const VideoDecoder& decoder);
  bool (*next)(VideoDecoder& decoder, std::vector<uint8_t>& bgra, double& time);
  bool (*peek)(VideoDecoder& decoder, size_t ahead, double& time);
  void (*skip)(VideoDecoder& decoder);
  void (*showAt)(VideoDecoder& decoder, double fps);
  double (*end)(const VideoDecoder& decoder);
  double (*decoded)(const VideoDecoder& decoder);
  size_t (*damaged)(const VideoDecoder& decoder);
  bool (*truncated)(const VideoDecoder& decoder);
};

struct WriterCalls {
  VideoEncoder* (*open)(const std::filesystem::path& path, int width, int height, int fps);
  void (*close)(VideoEncoder* encoder);
  void (*add)(VideoEncoder& encoder, const uint8_t* bgra);
  void (*finish)(VideoEncoder& encoder);
};

struct ModuleCalls {
  uint32_t version;
  const SourceCalls* source;
  const WriterCalls* writer;
};

// The module's halves of the table (video_source.cpp, video_writer.cpp).
extern const SourceCalls kSourceCalls;
extern const WriterCalls kWriterCalls;

// The host's side: the module's table, the module loaded the first time (from any
// thread). Throws Error (kFormat) naming each file looked for and why it could not be
// loaded; every later call throws the same.
const ModuleCalls& Module();

}  // namespace video
}  // namespace kestrix::media

// The module's one export, looked up by kModuleEntry.
extern "C" const kestrix::media::video::ModuleCalls* kestrix_video_module();

#endif
