// What a peer's command prints, for tests that hold our GIFs against other readers.
#ifndef KX_TESTS_GIF_COMMAND_OUTPUT_H
#define KX_TESTS_GIF_COMMAND_OUTPUT_H

#include <cstdio>
#include <string>

namespace kx::test {

// The command's standard output, whole; empty when it cannot be started.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

}  // namespace kx::test

#endif
