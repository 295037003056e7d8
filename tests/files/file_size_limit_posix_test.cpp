// Short and failed writes from the operating system itself: a file-size limit on the
// process stops a write partway, as a full disk would.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include "files/test_file.h"
#include "kestrix.h"

namespace {

using kx::test::CountingBytes;
using kx::test::TestFile;

constexpr rlim_t kLimit = 1000;

// Lowers the soft limit for the scope; past it a write is cut short and the next one
// fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_signal_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
  bool ok_ = false;
};

TEST(KelFSWrite, ShortAndFailedAtTheFileSizeLimit_Posix) {
  TestFile file;
  const std::vector<uint8_t> bytes = CountingBytes(1500);
  FileSizeLimit limit(kLimit);
  ASSERT_TRUE(limit.ok());

  int32_t count = 1500;
  EXPECT_EQ(KelFSWrite(file.handle(), &count, bytes.data()), 1);
  EXPECT_EQ(count, int32_t(kLimit)) << "the count says what went out";

  count = 10;
  EXPECT_EQ(KelFSWrite(file.handle(), &count, bytes.data()), KEL_WRITE_ERR);
  EXPECT_EQ(count, 10) << "nothing went out, and the count does not claim otherwise";
  EXPECT_EQ(file.Size(), kLimit);
}

}  // namespace
