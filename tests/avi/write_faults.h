// Makes the positioned write that the RIFF code uses fail, or come back short, after a
// number of writes that went through, to test what a file looks like when a write
// breaks off midway.
#ifndef KX_TESTS_AVI_WRITE_FAULTS_H
#define KX_TESTS_AVI_WRITE_FAULTS_H

#include "platform/files.h"

namespace kx::test {

class WriteFaults {
 public:
  enum class Kind { kFail, kShort };

  // Lets `allowed` writes through, then breaks every later one.
  WriteFaults(int allowed, Kind kind)
      : override_(platform::PositionedFiles().WriteAt, &WriteFaults::Write) {
    allowed_ = allowed;
    kind_ = kind;
    writes_ = 0;
  }
  // The writes attempted so far, the broken ones included.
  static int writes() { return writes_; }

 private:
  static bool Write(HANDLE file, uint64_t position, const void* buffer, uint32_t count, uint32_t* moved) {
    ++writes_;
    if (allowed_-- > 0) return real_(file, position, buffer, count, moved);
    if (kind_ == Kind::kShort && count > 1) return real_(file, position, buffer, count / 2, moved);
    *moved = 0;
    return false;
  }

  static inline decltype(platform::PositionedFileCalls::WriteAt) real_ = platform::PositionedFiles().WriteAt;
  static inline int allowed_ = 0;
  static inline int writes_ = 0;
  static inline Kind kind_ = Kind::kFail;
  platform::ScopedOverride<decltype(platform::PositionedFileCalls::WriteAt)> override_;
};

}  // namespace kx::test

#endif
