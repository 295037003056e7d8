// The processors this process may use, on POSIX (see platform/processors.h): on Linux
// its affinity mask and its control groups' CPU quotas, elsewhere the processors online.
#if defined(__linux__)
#include <sched.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/processors.h"

namespace kestrix::media::platform {

namespace fs = std::filesystem;

namespace {

// A mask for this many processors first; a larger one where the kernel has more.
constexpr int kFirstMaskProcessors = 1024;
constexpr int kMostMaskProcessors = 1 << 20;

size_t OnlineProcessors() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? size_t(online) : 1;
}

size_t AffinityProcessors() {
#if defined(__linux__)
  for (int processors = kFirstMaskProcessors; processors <= kMostMaskProcessors; processors *= 2) {
    cpu_set_t* mask = CPU_ALLOC(size_t(processors));
    if (!mask) break;
    const size_t bytes = CPU_ALLOC_SIZE(size_t(processors));
    const bool got = sched_getaffinity(0, bytes, mask) == 0;
    const int count = got ? CPU_COUNT_S(bytes, mask) : 0;
    CPU_FREE(mask);
    if (got) return count > 0 ? size_t(count) : 1;
    if (errno != EINVAL) break;  // EINVAL: the kernel's mask is larger than this one
  }
#endif
  return OnlineProcessors();
}

// root joined with an absolute path of the system's.
fs::path Below(const fs::path& root, const std::string& absolute) { return root / fs::path(absolute).relative_path(); }

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  return parts;
}

// The share of one processor a quota of quota microseconds every period grants, where
// both are whole positive numbers.
std::optional<double> Share(const std::string& quota, const std::string& period) {
  try {
    size_t used_q = 0, used_p = 0;
    const long long q = std::stoll(quota, &used_q), p = std::stoll(period, &used_p);
    if (used_q != quota.size() || used_p != period.size() || q <= 0 || p <= 0) return std::nullopt;
    return double(q) / double(p);
  } catch (const std::exception&) {
    return std::nullopt;  // "max", or no number
  }
}

// cgroup v2's cpu.max: "max 100000" or "150000 100000".
std::optional<double> V2Share(const fs::path& group) {
  std::ifstream in(group / "cpu.max");
  std::string quota, period;
  if (!(in >> quota >> period)) return std::nullopt;
  return Share(quota, period);
}

// cgroup v1's cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
std::optional<double> V1Share(const fs::path& group) {
  std::ifstream quota_in(group / "cpu.cfs_quota_us"), period_in(group / "cpu.cfs_period_us");
  std::string quota, period;
  if (!(quota_in >> quota) || !(period_in >> period)) return std::nullopt;
  return Share(quota, period);
}

// The least share of the groups from group up to top, which holds it.
template <typename ShareOf>
std::optional<double> LeastShare(fs::path group, const fs::path& top, ShareOf share_of) {
  std::optional<double> least;
  for (;;) {
    if (const std::optional<double> share = share_of(group)) least = least ? std::min(*least, *share) : *share;
    if (group == top || !group.has_relative_path() || group.parent_path() == group) break;
    group = group.parent_path();
  }
  return least;
}

// Where the v1 hierarchy with the cpu controller is mounted, and the group of that
// hierarchy it shows at its mount point, from a line of /proc/self/mountinfo:
// "id parent major:minor root mount-point options [optional...] - type source super-options".
bool CpuMount(const std::string& line, std::string* mount_root, std::string* mount_point) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  const auto dash = std::find(fields.begin(), fields.end(), "-");
  if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4 || dash[1] != "cgroup") return false;
  const std::vector<std::string> options = Split(dash[3], ',');
  if (std::find(options.begin(), options.end(), "cpu") == options.end()) return false;
  *mount_root = fields[3];
  *mount_point = fields[4];
  return true;
}

std::optional<double> V1CpuShare(const fs::path& root, const std::string& group) {
  std::ifstream mounts(root / "proc/self/mountinfo");
  std::string mount_root, mount_point;
  for (std::string line; std::getline(mounts, line);)
    if (CpuMount(line, &mount_root, &mount_point)) {
      // The group as the mount shows it: the part of its path below the mount's root.
      const fs::path inside = fs::path(group).lexically_relative(mount_root);
      const fs::path top = Below(root, mount_point);
      const fs::path at = inside.empty() || *inside.begin() == ".." ? top : (top / inside).lexically_normal();
      return LeastShare(at, top, V1Share);
    }
  return std::nullopt;
}

}  // namespace

// /proc/self/cgroup has a line "0::/path" for the v2 hierarchy and "N:controllers:/path"
// for each v1 hierarchy; the one whose controllers include cpu holds the v1 quota.
std::optional<size_t> QuotaProcessors(const fs::path& root) {
  std::ifstream groups(root / "proc/self/cgroup");
  std::optional<double> least;
  auto take = [&least](std::optional<double> share) {
    if (share) least = least ? std::min(*least, *share) : *share;
  };
  for (std::string line; std::getline(groups, line);) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), group = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      const fs::path top = root / "sys/fs/cgroup";
      take(LeastShare((top / fs::path(group).relative_path()).lexically_normal(), top, V2Share));
    } else {
      const std::vector<std::string> names = Split(controllers, ',');
      if (std::find(names.begin(), names.end(), "cpu") != names.end()) take(V1CpuShare(root, group));
    }
  }
  if (!least) return std::nullopt;
  const double whole = std::ceil(*least - 1e-9);
  return whole < 1 ? 1 : size_t(whole);
}

size_t UsableProcessors() {
  const size_t allowed = AffinityProcessors();
  const std::optional<size_t> quota = QuotaProcessors("/");
  return quota ? std::min(allowed, *quota) : allowed;
}

}  // namespace kestrix::media::platform
