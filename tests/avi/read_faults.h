// Makes the platform's read call fail after a number of reads that went through, to
// test that a walk broken off midway never leads to a write.
#ifndef KX_TESTS_AVI_READ_FAULTS_H
#define KX_TESTS_AVI_READ_FAULTS_H

#include "platform/files.h"

namespace kx::test {

class ReadFaults {
 public:
  explicit ReadFaults(int allowed) : override_(platform::Files().ReadFile, &ReadFaults::Read) {
    allowed_ = allowed;
    reads_ = 0;
  }
  static int reads() { return reads_; }

 private:
  static BOOL WINAPI Read(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read,
                          LPOVERLAPPED overlapped) {
    ++reads_;
    if (allowed_-- > 0) return real_(file, buffer, count, read, overlapped);
    if (read) *read = 0;
    return FALSE;
  }

  static inline decltype(platform::FileCalls::ReadFile) real_ = platform::Files().ReadFile;
  static inline int allowed_ = 0;
  static inline int reads_ = 0;
  platform::ScopedOverride<decltype(platform::FileCalls::ReadFile)> override_;
};

}  // namespace kx::test

#endif
