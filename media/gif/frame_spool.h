// Frames kept on disk between the two passes of a GIF: the first pass counts colours
// and spools each frame, the second reads them back in order to map and code them.
//
// Each frame is stored as the rectangle that changed since the frame before (nothing
// at all for a repeat), three bytes a pixel when the frame is opaque, in bands of rows
// that are compressed with LZ4 where the build has it, several bands at once on the
// spool's threads. A band LZ4 cannot shrink (noise) is stored as it is, as every band
// is in a build without LZ4. The file is made in the given folder under a random name
// and removed at once where the system allows (POSIX); else when the spool is closed.
// A spool that cannot be made or written throws kSystem, naming the folder and the
// bytes the spool needed there.
#ifndef KESTRIX_MEDIA_GIF_FRAME_SPOOL_H
#define KESTRIX_MEDIA_GIF_FRAME_SPOOL_H

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_calls.h"
#include "worker_pool.h"

namespace kestrix::media::gif {

enum class SpoolCodec { kStored, kLz4 };

// What the writer's spool uses: LZ4 where the build links it.
SpoolCodec BestSpoolCodec();

// The writer's spool stores its first frames as they are, up to this many bytes: a spool
// that small stays in the page cache and never waits for the disk, so coding it would
// cost CPU time (a tenth of a scaled video's) and save nothing. Longer clips have the
// rest of their frames compressed.
constexpr uint64_t kSpoolStoredUpTo = uint64_t(256) << 20;

class FrameSpool {
 public:
  // Frames of width x height pixels; bands are packed and compressed on threads threads
  // (the calling one among them), once the frames put reach storedUpTo bytes as packed.
  FrameSpool(const std::filesystem::path& folder, int width, int height, size_t threads,
             SpoolCodec codec = BestSpoolCodec(), uint64_t storedUpTo = 0);
  ~FrameSpool();
  FrameSpool(const FrameSpool&) = delete;
  FrameSpool& operator=(const FrameSpool&) = delete;

  // Appends a frame of width x height BGRA pixels. previous is the frame put before it
  // (null for the first); opaque says every alpha is 255. The frame is packed before
  // Put returns; its bands are compressed on the helpers while the next frames are put,
  // and written in order, so a write that fails throws from a later Put or Rewind.
  void Put(const uint8_t* bgra, const uint8_t* previous, bool opaque);

  // Ends writing, the frames still compressing written: Next then reads the frames back
  // from the first.
  void Rewind();
  // Reads the next frame into frame; previous is the frame read before it (null for
  // the first). False after the last frame.
  bool Next(uint8_t* frame, const uint8_t* previous);

  // The bytes of the spool file so far (of every frame put, after Rewind).
  uint64_t bytes() const { return size_; }

 private:
  struct Pending;  // a frame packed, its bands being compressed

  bool StartHelpers(size_t bands);
  std::unique_ptr<Pending> FreeSlot();
  void WriteOldest();
  template <typename F>
  void ForEachBand(size_t bands, F work);
  void Write(const void* data, size_t size);
  void Read(void* data, size_t size);

  std::filesystem::path folder_;
  std::filesystem::path path_;
  platform::OsFile file_ = platform::kNoFile;
  bool removed_ = false;
  const int width_;
  const int height_;
  const size_t threads_;
  const SpoolCodec codec_;
  const uint64_t stored_up_to_;
  uint64_t packed_bytes_ = 0;  // of the frames put so far, before coding
  uint64_t size_ = 0;     // bytes written
  uint64_t at_ = 0;       // where the next frame is read
  size_t written_ = 0;    // frames in the file
  size_t read_ = 0;       // frames read back
  uint64_t needed_ = 0;   // bytes the frame being written needs the file to hold
  std::deque<std::unique_ptr<Pending>> pending_;  // frames put, in order, not yet written
  std::vector<std::unique_ptr<Pending>> free_;    // slots written, kept for their buffers
  size_t depth_ = 0;      // frames compressing at once, beyond which Put writes the oldest
  std::vector<std::vector<uint8_t>> packed_;  // each band's pixels as read back, decoded
  std::vector<uint32_t> sizes_;  // each band's bytes in the file, as read back
  std::vector<uint8_t> body_;    // a frame's stored bands as read back
  // Last, so that it stops first. The threads but the caller's, from the first frame
  // of several bands: a clip of small frames starts none.
  std::unique_ptr<WorkerPool> helpers_;
};

}  // namespace kestrix::media::gif

#endif
