// The RIFF code's only access to the caller's file: whole-buffer reads and writes at
// 64-bit positions, one platform call each, through the positioned file calls.
#ifndef KX_AVI_RIFF_IO_H
#define KX_AVI_RIFF_IO_H

#include <cstdint>

#include "kestrix/files.h"

namespace kx::avi {

// One metadata operation's view of the caller's handle. Positioned calls leave the
// handle's file pointer alone on POSIX and move it on Windows, so the file pointer is
// put behind the last byte moved once the operation is over: where the reads and
// writes at the current position would have left it, the same on both builds. Made
// from a KelFile wherever one is passed; a temporary settles the file pointer at the
// end of the call it was made for. Constness is the file's, as for a handle: the
// trail of the last byte moved is bookkeeping.
class RiffFile {
 public:
  RiffFile(KelFile handle) : handle_(handle) {}  // NOLINT: every handle is one
  ~RiffFile();
  RiffFile(const RiffFile&) = delete;
  RiffFile& operator=(const RiffFile&) = delete;

  KelFile handle() const { return handle_; }
  bool IsInvalid() const;

  // Exactly count bytes at position, or false.
  bool ReadAt(uint64_t position, void* buffer, uint32_t count) const;
  // Up to count bytes at position: how many were read (fewer at the end of the file),
  // or -1 when the read failed.
  int64_t ReadUpTo(uint64_t position, void* buffer, uint32_t count) const;
  bool WriteAt(uint64_t position, const void* buffer, uint32_t count) const;
  // Writes count zero bytes at position, in pieces, so a large chunk needs no large buffer.
  bool WriteZerosAt(uint64_t position, uint64_t count) const;

  // The file's length.
  bool Size(uint64_t* size) const;
  // Asks the platform to put the written bytes on disk; the outcome is not reported.
  void Flush() const;

 private:
  void Moved(uint64_t position, uint32_t count) const;

  KelFile handle_;
  mutable uint64_t last_end_ = 0;
  mutable bool moved_ = false;
};

}  // namespace kx::avi

#endif
