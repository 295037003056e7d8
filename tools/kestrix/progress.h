// A one-line progress bar on standard error: items done of total, rate and time left.
// Drawn only when standard error is a terminal and the user did not ask for quiet.
#ifndef KESTRIX_CLI_PROGRESS_H
#define KESTRIX_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace kxcli {

class Progress {
 public:
  // What is counted: items, or milliseconds of a video (shown as its clock, and the
  // rate as a multiple of playing speed).
  enum class Unit { kItems, kMilliseconds };

  // total 0: not known in advance (frames from a pipe); then only count and rate show.
  Progress(std::string label, size_t total, bool quiet, Unit unit = Unit::kItems);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Set(size_t done);  // items done so far; may be called from several threads
  void Finish();

  static bool TerminalWanted(bool quiet);
  static bool IsTerminal(std::FILE* stream);

 private:
  void Draw(bool final);

  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  std::string label_;
  size_t total_;
  Unit unit_;
  size_t done_ = 0;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_{};
};

}  // namespace kxcli

#endif
