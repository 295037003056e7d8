// Makes the positioned read that the RIFF code uses fail after a number of reads that
// went through, to test that a walk broken off midway never leads to a write.
#ifndef KX_TESTS_AVI_READ_FAULTS_H
#define KX_TESTS_AVI_READ_FAULTS_H

#include "platform/files.h"

namespace kx::test {

class ReadFaults {
 public:
  explicit ReadFaults(int allowed) : override_(platform::PositionedFiles().ReadAt, &ReadFaults::Read) {
    allowed_ = allowed;
    reads_ = 0;
  }
  static int reads() { return reads_; }

 private:
  static bool Read(HANDLE file, uint64_t position, void* buffer, uint32_t count, uint32_t* moved) {
    ++reads_;
    if (allowed_-- > 0) return real_(file, position, buffer, count, moved);
    *moved = 0;
    return false;
  }

  static inline decltype(platform::PositionedFileCalls::ReadAt) real_ = platform::PositionedFiles().ReadAt;
  static inline int allowed_ = 0;
  static inline int reads_ = 0;
  platform::ScopedOverride<decltype(platform::PositionedFileCalls::ReadAt)> override_;
};

}  // namespace kx::test

#endif
