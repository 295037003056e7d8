/*
 * Writes text through stdout and turns a short write, a failed flush or a stream's error state
 * into a WorkError.
 */
#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "command_error.h"

namespace kxcli {

namespace {

[[noreturn]] void Fail(int error) {
  throw WorkError(std::string("standard output: write failed") +
                  (error ? std::string(": ") + std::strerror(error) : ""));
}

}  // namespace

void Print(const std::string& text) {
  // Cleared so that Fail cannot report an older, unrelated error; if it stays 0, the message gives
  // no reason.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) Fail(errno);
}

void FinishStandardOutput() {
  errno = 0;
  std::cout.flush();  // synchronised with stdio: its text is already in stdout's buffer
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed || std::ferror(stdout) || !std::cout) Fail(errno);
}

}  // namespace kxcli
