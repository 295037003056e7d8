// Makes the platform's write call fail, or come back short, after a number of writes
// that went through, to test what a file looks like when a write breaks off midway.
#ifndef KX_TESTS_AVI_WRITE_FAULTS_H
#define KX_TESTS_AVI_WRITE_FAULTS_H

#include "platform/files.h"

namespace kx::test {

class WriteFaults {
 public:
  enum class Kind { kFail, kShort };

  // Lets `allowed` writes through, then breaks every later one.
  WriteFaults(int allowed, Kind kind)
      : override_(platform::Files().WriteFile, &WriteFaults::Write) {
    allowed_ = allowed;
    kind_ = kind;
    writes_ = 0;
  }
  // The writes attempted so far, the broken ones included.
  static int writes() { return writes_; }

 private:
  static BOOL WINAPI Write(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    ++writes_;
    if (allowed_-- > 0) return real_(file, buffer, count, written, overlapped);
    if (kind_ == Kind::kShort && count > 1) return real_(file, buffer, count / 2, written, overlapped);
    if (written) *written = 0;
    return FALSE;
  }

  static inline decltype(platform::FileCalls::WriteFile) real_ = platform::Files().WriteFile;
  static inline int allowed_ = 0;
  static inline int writes_ = 0;
  static inline Kind kind_ = Kind::kFail;
  platform::ScopedOverride<decltype(platform::FileCalls::WriteFile)> override_;
};

}  // namespace kx::test

#endif
