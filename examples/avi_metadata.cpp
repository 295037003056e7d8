// Writes the library's metadata into an AVI file and reads it back, the way a host
// does: timecodes, reel names and a comment, the pull-up values and the pixel aspect.
//   avi_metadata FILE.avi
#include <cstdio>
#include <cstring>
#include <string>

#include "kestrix.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#endif

namespace {

// The caller opens the file: a Win32 handle on Windows, a descriptor in the handle
// elsewhere.
KelFile OpenForUpdate(const char* path) {
#if defined(_WIN32)
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
#else
  const int fd = open(path, O_RDWR);
  return fd < 0 ? nullptr : reinterpret_cast<KelFile>(static_cast<intptr_t>(fd));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.avi\n", argv[0]);
    return 2;
  }
  KelFile file = OpenForUpdate(argv[1]);
  if (!file) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }

  TimeDataRecord record{};
  std::strcpy(record.originalTimecode, "01:00:00:00");
  std::strcpy(record.originalReelName, "REEL 7");
  std::strcpy(record.comment, "graded, second pass");
  record.originalTs = 25;
  const bool written = vfwAddTimeData(file, &record) == 0 && vfwSetPullUpData(file, 2, 3) == 0 &&
                       vfwSetAspectData(file, 16, 15) == 0;

  char timecode[19], alternate[19], reel[41], alternate_reel[41], comment[257];
  uint32_t ts = 0, tz = 0, alt_ts = 0, alt_tz = 0, pull_a = 0, pull_b = 0, aspect_n = 0, aspect_d = 0;
  vfwGetTimeCode(file, timecode, &ts, &tz, alternate, &alt_ts, &alt_tz, reel, alternate_reel, comment);
  const bool pull = vfwGetPullUpData(file, &pull_a, &pull_b);
  const bool aspect = vfwGetAspectData(file, &aspect_n, &aspect_d);
  KelFSClose(file);

  std::printf("timecode %s (%u), reel \"%s\", comment \"%s\", pull-up %u,%u, aspect %u:%u\n",
              timecode, ts, reel, comment, pull_a, pull_b, aspect_n, aspect_d);
  const bool same = written && pull && aspect && std::string(timecode) == record.originalTimecode &&
                    ts == record.originalTs && std::string(reel) == record.originalReelName &&
                    std::string(comment) == record.comment && pull_a == 2 && pull_b == 3 &&
                    aspect_n == 16 && aspect_d == 15;
  std::printf("%s\n", same ? "read back what was written" : "MISMATCH");
  return same ? 0 : 1;
}
