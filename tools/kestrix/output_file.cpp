#include "output_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "command_error.h"
#include "output_platform.h"
#include "text.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace kxcli {

namespace fs = std::filesystem;
namespace os = output_platform;

namespace {

// "<target>.kestrix-<pid>-<random>.tmp": the process id tells a later run whether the
// writer is gone, the random part keeps the name from being guessed in advance.
constexpr char kWorkingInfix[] = ".kestrix-";
constexpr char kWorkingSuffix[] = ".tmp";
constexpr size_t kRandomLength = 10;
constexpr size_t kMaxPidDigits = 10;  // a 32-bit process id
// New random names tried before giving up; each collision is a name somebody made.
constexpr int kCreateAttempts = 16;

// The working name of target_name for the process pid.
std::string WorkingName(const std::string& target_name, unsigned long pid, const std::string& random_part) {
  return target_name + kWorkingInfix + std::to_string(pid) + "-" + random_part + kWorkingSuffix;
}

// Whether file_name is a working name of target_name, and of which process.
bool ParseWorkingName(const std::string& file_name, const std::string& target_name, unsigned long& pid) {
  const std::string prefix = target_name + kWorkingInfix;
  const size_t suffix = std::strlen(kWorkingSuffix);
  if (file_name.size() < prefix.size() + suffix || file_name.compare(0, prefix.size(), prefix) != 0 ||
      file_name.compare(file_name.size() - suffix, suffix, kWorkingSuffix) != 0)
    return false;
  const std::string middle = file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix);
  const size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string::npos || dash > kMaxPidDigits || middle.size() - dash - 1 != kRandomLength)
    return false;
  if (middle.find_first_not_of("0123456789") != dash) return false;
  if (middle.find_first_not_of(os::kRandomNameLetters, dash + 1) != std::string::npos) return false;
  uint64_t number = 0;
  const auto [stop, error] = std::from_chars(middle.data(), middle.data() + dash, number);
  if (error != std::errc() || number > std::numeric_limits<unsigned long>::max()) return false;
  pid = static_cast<unsigned long>(number);
  return true;
}

// A run killed outright (SIGKILL, a power cut) leaves its working file; the next run
// for the same target removes those whose process has ended. Only regular files: a
// link of such a name is not one this command made.
void RemoveStaleWorkingFiles(const fs::path& final_path) {
  const std::string target_name = PathText(final_path.filename());
  const fs::path folder = final_path.parent_path().empty() ? fs::path(".") : final_path.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    unsigned long pid = 0;
    if (!ParseWorkingName(PathText(it->path().filename()), target_name, pid)) continue;
    std::error_code status_ec;
    if (pid == os::ProcessId() || !os::HasEnded(pid) || !fs::is_regular_file(it->symlink_status(status_ec))) continue;
    os::RemoveQuietly(it->path());
  }
}

}  // namespace

void PrepareOutputFiles() { os::PrepareProcess(); }

OutputFile::OutputFile(const std::string& target) : name_(target) {
  if (target == "-") {
    to_stdout_ = true;
    name_ = "standard output";
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return;
  }
  if (target.empty()) throw UsageError("the output's name is empty");
  const os::Target resolved = os::Resolve(fs::path(target));
  final_ = resolved.path;
  switch (resolved.kind) {
    case os::TargetKind::kFolder:
      throw WorkError(name_ + ": is a folder, not a file");
    case os::TargetKind::kDirect:
    case os::TargetKind::kDescriptor:
      file_ = os::OpenDirect(resolved, name_);
      open_ = true;
      return;
    case os::TargetKind::kMissing:
    case os::TargetKind::kRegular:
      break;
  }
  RemoveStaleWorkingFiles(final_);
  const fs::path mode_of = resolved.kind == os::TargetKind::kRegular ? final_ : fs::path();
  for (int attempt = 0; attempt < kCreateAttempts && !open_; ++attempt) {
    working_ = final_.parent_path() /
               fs::u8path(WorkingName(PathText(final_.filename()), os::ProcessId(), os::RandomName(kRandomLength)));
    open_ = os::CreateNew(working_, mode_of, name_, file_);
  }
  // Tracked only once it is ours: a name that was taken belongs to somebody else. A stop
  // signal just before this leaves the file to the next run's clean-up.
  if (open_) os::Track(working_);
  if (!open_) throw WorkError(name_ + ": cannot make a working file beside it: every name tried was taken");
}

OutputFile::~OutputFile() {
  if (to_stdout_ || committed_) return;
  if (open_) os::CloseQuietly(file_);
  if (!working_.empty()) {
    os::RemoveQuietly(working_);
    os::Untrack(working_);
  }
}

void OutputFile::Write(const void* data, size_t size) {
  if (to_stdout_) {
    if (size != 0 && std::fwrite(data, 1, size, stdout) != size)
      throw WorkError(name_ + ": write failed: " + std::strerror(errno));
    return;
  }
  os::WriteAll(file_, data, size, name_);
}

void OutputFile::Commit() {
  if (to_stdout_) {
    if (std::fflush(stdout) != 0) throw WorkError(name_ + ": write failed: " + std::strerror(errno));
    committed_ = true;
    return;
  }
  open_ = false;
  os::Close(file_, name_);
  if (!working_.empty()) {
    os::Replace(working_, final_);
    os::Untrack(working_);
  }
  committed_ = true;
}

}  // namespace kxcli
