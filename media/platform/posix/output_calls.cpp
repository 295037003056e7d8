// Output files' system calls on POSIX (see platform/output_calls.h).
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kestrix/media/error.h"
#include "kestrix/media/text.h"
#include "platform/output_calls.h"
#include "platform/tracked_paths.h"

namespace kestrix::media::platform {

namespace fs = std::filesystem;

namespace {

// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxLinks = 40;
constexpr mode_t kNewFileMode = 0666;      // narrowed by the umask
constexpr mode_t kPrivateFileMode = 0600;  // until the replaced file's bits are copied
constexpr mode_t kPermissionBits = 0777;   // set-id and sticky bits are not carried over
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalSliceMs = 100;

int DescriptorOf(OsFile file) { return int(reinterpret_cast<intptr_t>(file)); }
OsFile FileOf(int descriptor) { return reinterpret_cast<OsFile>(intptr_t(descriptor)); }

// A link in /proc/self/fd (also reached as /dev/stdout or /dev/fd/N) stands for an open
// file of this process, which may be a pipe or a terminal with no path at all; the
// number is what a write through it means.
int DescriptorNamedBy(const fs::path& link) {
  std::error_code ec;
  const fs::path folder = fs::canonical(link.parent_path(), ec);
  if (ec) return -1;
  if (folder != "/proc/self/fd" && folder != "/proc/" + std::to_string(getpid()) + "/fd") return -1;
  const std::string number = link.filename().string();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9) return -1;
  return std::stoi(number);
}

TrackedPaths<char> g_tracked;

void OnStopSignal(int signal_number) {
  const int saved = errno;
  g_tracked.ForEach(static_cast<unsigned long>(getpid()), [](const char* path) { unlink(path); });
  errno = saved;
  // SA_RESETHAND put back the default action: raised again, the signal ends the
  // process as it would have, and the parent sees which signal it was.
  raise(signal_number);
}

}  // namespace

OutputTarget ResolveOutput(const fs::path& named, const std::string& name) {
  OutputTarget target;
  target.path = named;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(target.path.c_str(), &st) != 0) {
      if (errno != ENOENT) ThrowSystemError(name + ": cannot look at it", errno);
      target.kind = TargetKind::kMissing;
      return target;
    }
    if (!S_ISLNK(st.st_mode)) {
      target.kind = S_ISREG(st.st_mode)   ? TargetKind::kRegular
                    : S_ISDIR(st.st_mode) ? TargetKind::kFolder
                                          : TargetKind::kDirect;
      return target;
    }
    if (hops == kMaxLinks) ThrowSystemError(name + ": cannot follow its links", ELOOP);
    target.descriptor = DescriptorNamedBy(target.path);
    if (target.descriptor >= 0) {
      target.kind = TargetKind::kDescriptor;
      return target;
    }
    std::error_code ec;
    const fs::path link = fs::read_symlink(target.path, ec);
    if (ec) ThrowSystemError(name + ": cannot follow its link", ec.value());
    target.path = link.is_absolute() ? link : target.path.parent_path() / link;
  }
}

bool CreateWorkingFile(const fs::path& path, const fs::path& mode_of, const std::string& name, OsFile& file) {
  mode_t mode = kNewFileMode;
  if (!mode_of.empty()) {
    struct stat st;
    if (stat(mode_of.c_str(), &st) != 0) ThrowSystemError(PathText(mode_of) + ": cannot look at it", errno);
    mode = st.st_mode & kPermissionBits;
  }
  // O_EXCL makes the name ours or fails, and with O_NOFOLLOW a link planted under the
  // name is never followed: the file the link names stays as it is.
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
              mode_of.empty() ? kNewFileMode : kPrivateFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    ThrowSystemError(name + ": cannot make a working file beside it", errno);
  }
  if (!mode_of.empty() && fchmod(fd, mode) != 0) {
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    ThrowSystemError(name + ": cannot give the working file the permissions of the file", error);
  }
  file = FileOf(fd);
  return true;
}

// A FIFO's open waits for a reader, and a write to it for room. With on_signal, each
// wait is cut into slices of kSignalSliceMs, so that a signal the caller handles is seen
// within one slice whichever thread the system gave it to: a FIFO's open is tried
// without blocking until a reader comes (ENXIO until then), and each write waits for
// room with poll and then writes no more than the pipe takes at once.
OsFile OpenInPlace(const OutputTarget& target, const std::string& name, const OnSignal& on_signal) {
  if (target.kind == TargetKind::kDescriptor) {
    const int fd = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) ThrowSystemError(name + ": cannot open for writing", errno);
    return FileOf(fd);
  }
  struct stat st;
  const bool polled_fifo = on_signal && stat(target.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (polled_fifo ? O_NONBLOCK : 0);
  for (;;) {
    const int fd = open(target.path.c_str(), flags);
    if (fd >= 0) {
      if (polled_fifo && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        ThrowSystemError(name + ": cannot open for writing", error);
      }
      return FileOf(fd);
    }
    if (errno != EINTR && !(polled_fifo && errno == ENXIO))
      ThrowSystemError(name + ": cannot open for writing", errno);
    if (on_signal) {
      on_signal();
      poll(nullptr, 0, kSignalSliceMs);
    }
  }
}

void WriteAll(OsFile file, const void* data, size_t size, const std::string& name, const OnSignal& on_signal) {
  const char* at = static_cast<const char*>(data);
  while (size != 0) {
    size_t part = size;
    if (on_signal) {
      pollfd room{DescriptorOf(file), POLLOUT, 0};
      const int ready = poll(&room, 1, kSignalSliceMs);
      if (ready <= 0) {
        if (ready < 0 && errno != EINTR) ThrowSystemError(name + ": write failed", errno);
        on_signal();
        continue;
      }
      part = std::min<size_t>(size, PIPE_BUF);  // what POLLOUT promises to take without waiting
    }
    const ssize_t done = write(DescriptorOf(file), at, part);
    if (done < 0 && errno == EINTR) {
      if (on_signal) on_signal();
      continue;
    }
    if (done <= 0) ThrowSystemError(name + ": write failed", done < 0 ? errno : EIO);
    at += done;
    size -= size_t(done);
  }
}

void RenameOver(const fs::path& from, const fs::path& to, const std::string& name) {
  if (rename(from.c_str(), to.c_str()) != 0) ThrowSystemError(name + ": cannot replace the file", errno);
}

void RemoveQuietly(const fs::path& path) noexcept { unlink(path.c_str()); }

std::string RandomName(size_t length) {
  std::string name(length, '\0');
  unsigned char bytes[64];
  if (length > sizeof bytes || getrandom(bytes, length, 0) != ssize_t(length))
    ThrowSystemError("the random source: cannot read", errno);
  for (size_t i = 0; i < length; ++i) name[i] = kRandomNameLetters[bytes[i] % (sizeof kRandomNameLetters - 1)];
  return name;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

bool HasEnded(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return true;
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

void Track(const fs::path& path) { g_tracked.Track(path.native(), ProcessId()); }

void Untrack(const fs::path& path) { g_tracked.Untrack(path.native()); }

void PrepareOutputProcess() {
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal_number : kStopSignals) {
    struct sigaction old {};
    // Only a signal that would end the process as it is: one the caller chose to ignore
    // (nohup's SIGHUP) stays ignored, and one with a handler (Python turns SIGINT into
    // KeyboardInterrupt) keeps it, so the process goes on to clean up by itself.
    if (sigaction(signal_number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace kestrix::media::platform
