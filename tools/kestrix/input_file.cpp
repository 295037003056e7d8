/*
 * Wraps a C stream that is either a named file or standard input, with 64-bit positions on each
 * platform. Only a stream opened here is closed here. Tell and Seek report failure as false,
 * leaving the caller to decide what it means.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>

#include "command_error.h"

#include <sys/stat.h>

#if defined(__linux__)
#  include <fcntl.h>
#endif

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace kxcli {

InputFile::InputFile(const std::string& path)
    : stream_(stdin), owned_(path != "-"), name_(owned_ ? path : "standard input") {
  if (!owned_) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);  // frames and chunk data are bytes, not text
#endif
    return;
  }
  stream_ = std::fopen(path.c_str(), "rb");
  // The destructor does not run when a constructor throws, so a null stream never reaches fclose.
  if (!stream_) throw WorkError(path + ": cannot open: " + std::strerror(errno));
}

InputFile::~InputFile() {
  if (owned_) std::fclose(stream_);
}

bool InputFile::Regular() const {
#if defined(_WIN32)
  struct _stat64 st;
  return _fstat64(_fileno(stream_), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  return fstat(fileno(stream_), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

bool InputFile::Tell(int64_t& position) const {
#if defined(_WIN32)
  position = _ftelli64(stream_);
#else
  position = ftello(stream_);
#endif
  // A stream without a position, such as a pipe, gives -1 and so false.
  return position >= 0;
}

bool InputFile::Seek(int64_t position) const {
#if defined(_WIN32)
  return _fseeki64(stream_, position, SEEK_SET) == 0;
#else
  return fseeko(stream_, off_t(position), SEEK_SET) == 0;
#endif
}

void InputFile::WidenPipe() const {
#if defined(__linux__) && defined(F_SETPIPE_SZ)
  constexpr int kPipeBytes = 1 << 20;  // what an unprivileged process may ask for by default
  struct stat st;
  // The result is ignored: if the system refuses, the pipe keeps its size and reading still works.
  if (fstat(fileno(stream_), &st) == 0 && S_ISFIFO(st.st_mode)) fcntl(fileno(stream_), F_SETPIPE_SZ, kPipeBytes);
#endif
}

}  // namespace kxcli
