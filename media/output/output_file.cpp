#include "kestrix/media/output_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "kestrix/media/error.h"
#include "kestrix/media/text.h"
#include "platform/output_calls.h"

namespace kestrix::media {

namespace fs = std::filesystem;
namespace os = platform;

namespace {

// "<target>.kestrix-<pid>-<random>.tmp": the process id tells a later run whether the
// writer is gone, the random part keeps the name from being guessed in advance.
constexpr char kWorkingInfix[] = ".kestrix-";
constexpr char kWorkingSuffix[] = ".tmp";
constexpr size_t kRandomLength = 10;
constexpr size_t kMaxPidDigits = 10;  // a 32-bit process id
// New random names tried before giving up; each collision is a name somebody made.
constexpr int kCreateAttempts = 16;
// A working file's bytes go to the disk in batches of this size while it is written, so
// that Commit's sync waits for the last batch rather than for the whole output: a 1 GiB
// output's write and sync took 0.40 s so, 0.52 s with everything left to the sync.
constexpr uint64_t kWritebackBatch = uint64_t(8) << 20;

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

fs::path FolderOf(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

// A run killed outright (SIGKILL, a power cut) leaves its working file; the next run
// for the same target removes those whose process has ended. Only regular files: a
// link of such a name is not one this engine made.
void RemoveStaleWorkingFiles(const fs::path& final_path) {
  const std::string target_name = PathText(final_path.filename());
  std::error_code ec;
  for (fs::directory_iterator it(FolderOf(final_path), ec), end; !ec && it != end; it.increment(ec)) {
    unsigned long pid = 0;
    if (!ParseWorkingName(PathText(it->path().filename()), target_name, pid)) continue;
    std::error_code status_ec;
    if (pid == os::ProcessId() || !os::HasEnded(pid) || !fs::is_regular_file(it->symlink_status(status_ec))) continue;
    os::RemoveQuietly(it->path());
  }
}

}  // namespace

struct OutputFile::State {
  std::string name;         // for messages: the target as the caller gave it
  fs::path final;           // where the bytes end up, links followed
  fs::path working;         // empty when written in place
  os::OsFile file = os::kNoFile;
  bool committed = false;
  OnSignal on_signal;
  uint64_t written = 0, sent = 0;  // bytes of the working file, and those sent to the disk

  // A failure here is the disk's, and the sync at Commit reports it.
  void SendFinishedBatch() {
    if (working.empty() || written - sent < kWritebackBatch) return;
    os::Files().start_writeback(file, sent, written - sent);
    sent = written;
  }

  void CloseQuietly() noexcept {
    if (file != os::kNoFile) os::Files().close(file);
    file = os::kNoFile;
  }

  void RequireOpen() const {
    if (committed || file == os::kNoFile)
      throw Error(ErrorKind::kArgument, name + ": the output is already complete or abandoned");
  }

  // The descriptor is given up before close reports: a failed close leaves none to retry.
  void Close() {
    const os::OsFile closing = file;
    file = os::kNoFile;
    if (int error = os::Files().close(closing)) ThrowSystemError(name + ": write failed", error);
  }

  void CreateWorkingFile(const fs::path& mode_of) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      const fs::path candidate = final.parent_path() / fs::u8path(WorkingName(PathText(final.filename()),
                                                                              os::ProcessId(), os::RandomName(kRandomLength)));
      if (!os::CreateWorkingFile(candidate, mode_of, name, file)) continue;
      // Tracked only once it is ours: a name that was taken belongs to somebody else. A
      // stop signal just before this leaves the file to the next run's clean-up.
      working = candidate;
      os::Track(working);
      return;
    }
    throw Error(ErrorKind::kSystem, name + ": cannot make a working file beside it: every name tried was taken",
                EEXIST);
  }
};

void PrepareOutputFiles() { os::PrepareOutputProcess(); }

OutputFile::OutputFile(const fs::path& target, OnSignal on_signal) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.name = PathText(target);
  s.on_signal = std::move(on_signal);
  if (target.empty()) throw Error(ErrorKind::kArgument, "the output's name is empty");
  const os::OutputTarget resolved = os::ResolveOutput(target, s.name);
  s.final = resolved.path;
  switch (resolved.kind) {
    case os::TargetKind::kFolder:
      throw Error(ErrorKind::kSystem, s.name + ": is a folder, not a file", EISDIR);
    case os::TargetKind::kDirect:
    case os::TargetKind::kDescriptor:
      s.file = os::OpenInPlace(resolved, s.name, s.on_signal);
      return;
    case os::TargetKind::kMissing:
    case os::TargetKind::kRegular:
      break;
  }
  RemoveStaleWorkingFiles(s.final);
  s.CreateWorkingFile(resolved.kind == os::TargetKind::kRegular ? s.final : fs::path());
}

OutputFile::~OutputFile() { Abort(); }

void OutputFile::Write(const void* data, size_t size) {
  State& s = *state_;
  s.RequireOpen();
  // Only a target written in place can keep a write waiting (for a FIFO's reader).
  static const OnSignal kNoWait;
  os::WriteAll(s.file, data, size, s.name, s.working.empty() ? s.on_signal : kNoWait);
  s.written += size;
  s.SendFinishedBatch();
}

// The working file's bytes are made durable before its name replaces the target's, and
// the folder after: a power cut at any moment leaves the old file or the new one, never
// a new name over data still in the cache.
void OutputFile::Commit() {
  State& s = *state_;
  s.RequireOpen();
  if (s.working.empty()) {
    s.Close();
    s.committed = true;
    return;
  }
  if (int error = os::Files().sync(s.file)) ThrowSystemError(s.name + ": cannot make the file durable", error);
  s.Close();
  os::RenameOver(s.working, s.final, s.name);
  os::Untrack(s.working);
  s.working.clear();
  s.committed = true;
  if (int error = os::Files().sync_folder(FolderOf(s.final)))
    ThrowSystemError(s.name + ": replaced, but its folder could not be made durable", error);
}

void OutputFile::Abort() noexcept {
  if (!state_ || state_->committed) return;
  State& s = *state_;
  s.CloseQuietly();
  if (!s.working.empty()) {
    os::RemoveQuietly(s.working);
    os::Untrack(s.working);
    s.working.clear();
  }
}

}  // namespace kestrix::media
