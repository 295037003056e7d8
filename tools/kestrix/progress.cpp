/*
 * Keeps one status line on standard error up to date by starting each draw with a carriage return
 * and no newline. Set stores the count and limits how often it draws; Finish draws the closing
 * line and moves to the next one. Both hold mutex_ while they call Draw, which takes no lock
 * itself.
 */
#include "progress.h"

#include <cstdio>

#if defined(_WIN32)
#  include <io.h>
#  define KX_ISATTY _isatty
#  define KX_FILENO _fileno
#else
#  include <unistd.h>
#  define KX_ISATTY isatty
#  define KX_FILENO fileno
#endif

namespace kxcli {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::string ClockText(double seconds) {
  // Rounding comes before the split, so 59.6 seconds becomes 60 and prints as 1:00.
  const long s = long(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

bool Progress::IsTerminal(std::FILE* stream) { return KX_ISATTY(KX_FILENO(stream)) != 0; }

bool Progress::TerminalWanted(bool quiet) { return !quiet && IsTerminal(stderr); }

Progress::Progress(std::string label, size_t total, bool quiet, Unit unit)
    : label_(std::move(label)), total_(total), unit_(unit), enabled_(TerminalWanted(quiet)) {}

Progress::~Progress() { Finish(); }

void Progress::Set(size_t done) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = done;
  if (!enabled_) return;
  const auto now = Clock::now();
  // Reaching total_ bypasses the time limit, so the full count is drawn however soon it follows
  // the last draw.
  if (now - last_draw_ < kRedrawEvery && done_ != total_) return;
  last_draw_ = now;
  Draw(false);
}

void Progress::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_ || !drawn_) return;
  Draw(true);
  std::fputc('\n', stderr);
  // With both flags cleared, the destructor's Finish prints nothing more and a later Set only
  // stores its count.
  drawn_ = false;
  enabled_ = false;
}

void Progress::Draw(bool final) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = elapsed > 0 ? done_ / elapsed : 0;
  char line[160];
  if (unit_ == Unit::kMilliseconds) {
    constexpr double kMilliseconds = 1000;
    const std::string done = ClockText(done_ / kMilliseconds);
    const std::string total = total_ > 0 ? "/" + ClockText(total_ / kMilliseconds) : "";
    const double left = rate > 0 && total_ > done_ ? (total_ - done_) / rate : 0;
    // rate is video milliseconds per elapsed second: 60000 done in 20 s gives 3000, shown as 3.0x.
    std::snprintf(line, sizeof line, "\r%s %s%s  %.1fx  %s %s ", label_.c_str(), done.c_str(), total.c_str(),
                  rate / kMilliseconds, final ? "took" : "left", ClockText(final ? elapsed : left).c_str());
  } else if (total_ > 0) {
    // Truncation keeps the last cell blank until the end: 299 of 300 gives 29.9, so 29 cells.
    const int filled = int(kBarWidth * double(done_) / double(total_));
    std::string bar(size_t(filled), '#');
    bar.resize(kBarWidth, ' ');
    const double left = rate > 0 ? (total_ - done_) / rate : 0;
    std::snprintf(line, sizeof line, "\r%s [%s] %zu/%zu  %.1f/s  %s %s ", label_.c_str(), bar.c_str(), done_, total_,
                  rate, final ? "took" : "left", ClockText(final ? elapsed : left).c_str());
  } else {
    std::snprintf(line, sizeof line, "\r%s %zu  %.1f/s  %s ", label_.c_str(), done_, rate, ClockText(elapsed).c_str());
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace kxcli
