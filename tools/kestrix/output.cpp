/*
 * Routes a command's bytes to standard output or to an engine OutputFile, depending on whether
 * file_ was filled at construction.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_error.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace kxcli {

namespace {

constexpr char kStandardOutput[] = "-";

[[noreturn]] void StandardOutputFailed() {
  throw WorkError(std::string("standard output: write failed: ") + std::strerror(errno));
}

}  // namespace

Output::Output(const std::string& target) {
  if (target != kStandardOutput) {
    file_.emplace(std::filesystem::path(target));
    return;
  }
#if defined(_WIN32)
  // In text mode Windows would write every 0x0A byte as 0x0D 0x0A and corrupt binary output.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void Output::Write(const void* data, size_t size) {
  if (file_) return file_->Write(data, size);
  if (size != 0 && std::fwrite(data, 1, size, stdout) != size) StandardOutputFailed();
}

void Output::Commit() {
  if (file_) return file_->Commit();
  // Bytes fwrite accepted may still sit in stdio's buffer, so a write error can first appear here.
  if (std::fflush(stdout) != 0) StandardOutputFailed();
}

}  // namespace kxcli
