// Frames kept on disk between the two passes of a GIF: the first pass counts colours
// and spools each frame, the second reads them back in order to map and code them.
//
// Compact without a compressor: each frame is stored as the rectangle that changed
// since the frame before (nothing at all for a repeat), three bytes a pixel when the
// frame is opaque. The file is made in the given folder under a random name and
// removed at once where the system allows (POSIX); else when the spool is closed.
#ifndef KESTRIX_MEDIA_GIF_FRAME_SPOOL_H
#define KESTRIX_MEDIA_GIF_FRAME_SPOOL_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace kestrix::media::gif {

class FrameSpool {
 public:
  FrameSpool(const std::filesystem::path& folder, int width, int height);
  ~FrameSpool();
  FrameSpool(const FrameSpool&) = delete;
  FrameSpool& operator=(const FrameSpool&) = delete;

  // Appends a frame of width x height BGRA pixels. previous is the frame put before it
  // (null for the first); opaque says every alpha is 255.
  void Put(const uint8_t* bgra, const uint8_t* previous, bool opaque);

  // Ends writing: Next then reads the frames back from the first.
  void Rewind();
  // Reads the next frame into frame; previous is the frame read before it (null for
  // the first). False after the last frame.
  bool Next(uint8_t* frame, const uint8_t* previous);

 private:
  void WriteBytes(const void* data, size_t size);
  void ReadBytes(void* data, size_t size);

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  bool removed_ = false;
  int width_;
  int height_;
  size_t written_ = 0;  // frames put
  size_t read_ = 0;     // frames read back
  std::vector<uint8_t> row_;
};

}  // namespace kestrix::media::gif

#endif
