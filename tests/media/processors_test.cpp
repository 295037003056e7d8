// The processors the process may use, which the GIF writer's default thread count
// follows: natively its affinity mask and the control groups' CPU quotas (read from
// trees of cgroup files made here), on Windows its affinity mask.
#include "platform/processors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using kestrix::media::platform::UsableProcessors;

TEST(Processors, NeverNoneNorMoreThanTheMachineHas) {
  const size_t usable = UsableProcessors();
  EXPECT_GE(usable, 1u);
  // The standard lets hardware_concurrency return 0 when the count cannot be told, so the upper
  // bound is checked only where there is one to check against.
  if (std::thread::hardware_concurrency() != 0) {
    EXPECT_LE(usable, std::thread::hardware_concurrency());
  }
}

#if defined(__linux__)
// The mask is the calling thread's, so the test narrows its own and puts it back.
TEST(Processors, FollowTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  // The allowed numbers need not start at 0 or be consecutive: a mask of CPUs 2 and 5 gives {2,
  // 5}. The narrowed masks are drawn from this list, because sched_setaffinity fails for a mask
  // that holds no CPU the thread may run on.
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) allowed.push_back(cpu);
  // This may be less than allowed.size(), since a CPU quota can hold the count down too. Hence the
  // min below: with 8 CPUs allowed and a quota worth 1, taking 2 still expects 1.
  const size_t all = UsableProcessors();
  for (size_t take : {size_t(1), size_t(2)}) {
    // A machine that allows a single CPU runs the first round only.
    if (take > allowed.size()) continue;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (size_t i = 0; i < take; ++i) CPU_SET(allowed[i], &narrow);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    EXPECT_EQ(UsableProcessors(), std::min(take, all)) << take << " processors allowed";
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  // Getting the first count back shows that the mask is read at each call rather than remembered
  // from an earlier one.
  EXPECT_EQ(UsableProcessors(), all);
}
#endif

#if defined(_WIN32)
TEST(Processors, FollowTheProcessAffinityMask) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  // Keeps the lowest set bit alone, as adding 1 to the complement negates the mask: for 1100 the
  // negation ends in 0100, and the two share just 0100. A fixed mask of 1 would fail where the
  // process may not use the first processor.
  const DWORD_PTR lowest = process & (~process + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  EXPECT_EQ(UsableProcessors(), 1u);
  // The mask belongs to the whole process, so without this later tests in the same run would see
  // one processor.
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
}
#endif

#if !defined(_WIN32)
using kestrix::media::platform::QuotaProcessors;

// A tree of the files /proc and /sys hold, below a folder of its own.
class CgroupTree {
 public:
  // The random number keeps test processes that run at the same time from writing into each
  // other's trees.
  CgroupTree() : root_(fs::temp_directory_path() / ("kestrix-cgroup-" + std::to_string(std::random_device()()))) {
    fs::create_directories(root_);
  }
  ~CgroupTree() { fs::remove_all(root_); }
  // The path must be relative: joined to root_, one starting with a slash would replace it and
  // lead to the machine's real files.
  void Put(const std::string& path, const std::string& text) const {
    fs::create_directories((root_ / path).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // anything reads the tree.
    std::ofstream(root_ / path) << text;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// In a mountinfo line the fourth field is the group the mount shows and the fifth is where it is
// mounted. Optional fields such as shared:12 may follow the options, so only the lone dash marks
// where the file system type begins; one line here has such a field and the other has none. The
// memory mount comes first, so taking the first cgroup mount would find no quota.
constexpr const char* kV1Mounts =
    "30 25 0:26 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n"
    "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:12 - cgroup cgroup rw,cpu,cpuacct\n";

TEST(Processors, QuotasOfTheControlGroups) {
  struct File {
    const char* path;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    // Empty means that no quota applies, which is different from any count.
    std::optional<size_t> processors;
  };
  // The count is the quota over its period, rounded up: 150000 / 100000 is 1.5 and gives 2, and
  // 20000 / 100000 gives 1, never 0. Groups above count as well and the smallest result wins:
  // 200000 / 50000 is 4 below a parent's 8. In v1 a quota of -1 means none, and where the mount's
  // own root is the process's group, /docker/abc, the files lie directly at the mount point.
  const Case cases[] = {
      {"no files", {}, std::nullopt},
      {"v2 without a quota", {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2 a share rounded up",
       {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "150000 100000\n"}},
       2},
      {"v2 whole processors", {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "400000 100000\n"}}, 4},
      {"v2 less than one processor",
       {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "20000 100000\n"}},
       1},
      {"v2 the group above is the tighter",
       {{"proc/self/cgroup", "0::/jobs/run\n"},
        {"sys/fs/cgroup/jobs/cpu.max", "300000 100000\n"},
        {"sys/fs/cgroup/jobs/run/cpu.max", "max 100000\n"}},
       3},
      {"v2 the group itself is the tighter",
       {{"proc/self/cgroup", "0::/jobs/run\n"},
        {"sys/fs/cgroup/jobs/cpu.max", "800000 100000\n"},
        {"sys/fs/cgroup/jobs/run/cpu.max", "200000 50000\n"}},
       4},
      {"v2 a file not of numbers", {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "lots 1\n"}}, std::nullopt},
      {"v1 the group's quota",
       {{"proc/self/cgroup", "4:memory:/box\n2:cpu,cpuacct:/box\n1:name=systemd:/box\n"},
        {"proc/self/mountinfo", kV1Mounts},
        {"sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "250000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 no quota",
       {{"proc/self/cgroup", "2:cpu,cpuacct:/box\n"},
        {"proc/self/mountinfo", kV1Mounts},
        {"sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 in a container, whose mount shows its own group",
       {{"proc/self/cgroup", "2:cpu,cpuacct:/docker/abc\n"},
        {"proc/self/mountinfo",
         "31 25 0:27 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpuacct,cpu\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       1},
      {"v1 cpuacct alone holds no quota",
       {{"proc/self/cgroup", "2:cpuacct:/box\n"},
        {"proc/self/mountinfo", "31 25 0:27 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n"},
        {"sys/fs/cgroup/cpuacct/box/cpu.cfs_quota_us", "100000\n"},
        {"sys/fs/cgroup/cpuacct/box/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, so that no file of an earlier case can supply a quota to a later
    // one.
    const CgroupTree tree;
    for (const File& f : c.files) tree.Put(f.path, f.text);
    EXPECT_EQ(QuotaProcessors(tree.root()), c.processors);
  }
}
#endif

}  // namespace
