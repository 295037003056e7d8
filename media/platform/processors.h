// How many processors this process may run on, for the number of worker threads: a
// container or `taskset` gives a process fewer than the machine has, and workers beyond
// them only take turns. One file per platform (posix/processors.cpp, win32/processors.cpp).
#ifndef KESTRIX_MEDIA_PLATFORM_PROCESSORS_H
#define KESTRIX_MEDIA_PLATFORM_PROCESSORS_H

#include <cstddef>
#include <filesystem>
#include <optional>

namespace kestrix::media::platform {

// The processors in this process's affinity mask, or fewer where a CPU quota grants it
// less time than that many would use (the quota's share rounded up). At least 1.
size_t UsableProcessors();

#if !defined(_WIN32)
// The processors' worth of time the CPU quotas of this process's control groups grant:
// the least, rounded up, of the cgroup v2 cpu.max or v1 cpu.cfs_quota_us of its group and
// every group above it; none when no quota is set or the files cannot be read. The files
// are read below root, "/" but in tests.
std::optional<size_t> QuotaProcessors(const std::filesystem::path& root);
#endif

}  // namespace kestrix::media::platform

#endif
