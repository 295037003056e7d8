#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "command_error.h"
#include "text.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <process.h>
#  include <windows.h>
#  define KX_GETPID _getpid
#else
#  include <unistd.h>
#  define KX_GETPID getpid
#endif

namespace kxcli {

namespace fs = std::filesystem;

fs::path SiblingName(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  fs::path name = target;
  name += ".kestrix-" + std::to_string(KX_GETPID()) + "-" + std::to_string(counter++) + ".tmp";
  return name;
}

namespace {

// A rename onto an existing file replaces it in one step: on Windows only with the
// replace flag, on POSIX always.
void ReplaceWith(const fs::path& from, const fs::path& to) {
#if defined(_WIN32)
  if (!MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING))
    throw WorkError(PathText(to) + ": cannot replace the file: Windows error " + std::to_string(GetLastError()));
#else
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw WorkError(PathText(to) + ": cannot replace the file: " + ec.message());
#endif
}

}  // namespace

OutputFile::OutputFile(const std::string& target) {
  if (target == "-") {
    to_stdout_ = true;
    stream_ = stdout;
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return;
  }
  target_ = fs::path(target);
  std::error_code ec;
  if (fs::is_directory(target_, ec)) throw WorkError(target + ": is a folder, not a file");
  temporary_ = SiblingName(target_);
#if defined(_WIN32)
  stream_ = _wfopen(temporary_.wstring().c_str(), L"wb");
#else
  stream_ = std::fopen(temporary_.c_str(), "wb");
#endif
  if (!stream_) throw WorkError(target + ": cannot write: " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (to_stdout_ || committed_) return;
  if (stream_) std::fclose(stream_);
  std::error_code ec;
  fs::remove(temporary_, ec);
}

void OutputFile::Write(const void* data, size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, stream_) != size)
    throw WorkError((to_stdout_ ? std::string("standard output") : PathText(target_)) +
                    ": write failed: " + std::strerror(errno));
}

void OutputFile::Commit() {
  if (to_stdout_) {
    if (std::fflush(stdout) != 0) throw WorkError(std::string("standard output: write failed: ") + std::strerror(errno));
    committed_ = true;
    return;
  }
  std::FILE* stream = stream_;
  stream_ = nullptr;
  const bool flushed = std::fflush(stream) == 0;
  const int saved = errno;
  const bool closed = std::fclose(stream) == 0;
  if (!flushed || !closed) throw WorkError(PathText(target_) + ": write failed: " + std::strerror(flushed ? errno : saved));
  ReplaceWith(temporary_, target_);
  committed_ = true;
}

StagedCopy::StagedCopy(const fs::path& original) : original_(original), copy_(SiblingName(original)) {
  std::error_code ec;
  if (!fs::is_regular_file(original_, ec))
    throw WorkError(PathText(original_) + ": " + (ec || !fs::exists(original_, ec) ? "no such file" : "not a regular file"));
  fs::copy_file(original_, copy_, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(copy_, ec);
    throw WorkError(PathText(original_) + ": cannot make a working copy beside it: " + ec.message());
  }
}

StagedCopy::~StagedCopy() {
  if (committed_) return;
  std::error_code ec;
  fs::remove(copy_, ec);
}

void StagedCopy::Commit() {
  ReplaceWith(copy_, original_);
  committed_ = true;
}

}  // namespace kxcli
