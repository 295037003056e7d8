#include "frame_source.h"

#include <cerrno>
#include <cstring>

#include "command_error.h"
#include "input_file.h"
#include "png_decoder.h"
#include "progress.h"


namespace kxcli {

namespace {

void CheckSide(int width, int height, const std::string& what) {
  if (width > kMaxFrameSide || height > kMaxFrameSide)
    throw WorkError(what + ": frames larger than " + std::to_string(kMaxFrameSide) + " pixels a side are not supported");
}

}  // namespace

FrameSet ReadImageFrames(const std::vector<std::string>& paths, bool quiet) {
  FrameSet set;
  Progress progress("reading", paths.size(), quiet);
  for (const auto& path : paths) {
    Image image = DecodeImageFile(path);
    if (set.frames.empty()) {
      CheckSide(image.width, image.height, path);
      set.width = image.width;
      set.height = image.height;
    } else if (image.width != set.width || image.height != set.height) {
      throw WorkError(path + ": is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                      ", the first frame is " + std::to_string(set.width) + "x" + std::to_string(set.height));
    }
    set.frames.push_back(std::move(image.bgra));
    progress.Step();
  }
  return set;
}

FrameSet ReadRawFrames(const std::string& path, int width, int height, PixelOrder order, bool quiet) {
  CheckSide(width, height, path == "-" ? "standard input" : path);
  const InputFile input(path);
  const std::string& name = input.Name();
  std::FILE* in = input.Stream();

  FrameSet set;
  set.width = width;
  set.height = height;
  const size_t frame_bytes = size_t(width) * size_t(height) * 4;
  Progress progress("reading", 0, quiet);
  for (;;) {
    std::vector<uint8_t> frame(frame_bytes);
    const size_t got = std::fread(frame.data(), 1, frame_bytes, in);
    if (got == 0 && std::feof(in)) break;
    if (std::ferror(in)) throw WorkError(name + ": read failed: " + std::strerror(errno));
    if (got != frame_bytes)
      throw WorkError(name + ": ends inside frame " + std::to_string(set.frames.size() + 1) + " (" +
                      std::to_string(got) + " of " + std::to_string(frame_bytes) + " bytes); is the size " +
                      std::to_string(width) + "x" + std::to_string(height) + " right?");
    if (order == PixelOrder::kRgba)
      for (size_t i = 0; i < frame_bytes; i += 4) std::swap(frame[i], frame[i + 2]);
    set.frames.push_back(std::move(frame));
    progress.Step();
  }
  if (set.frames.empty()) throw WorkError(name + ": holds no frame");
  return set;
}

}  // namespace kxcli
