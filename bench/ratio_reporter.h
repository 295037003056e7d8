// The console report of Google Benchmark, keeping each run's real time per iteration so
// that a benchmark's main can print the ratios against its peers once all have run.
#ifndef KESTRIX_BENCH_RATIO_REPORTER_H
#define KESTRIX_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kxbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "what: <time of a / time of b> (a ms against b ms)" when both have run; the
  // medians when the runs were repeated (--benchmark_repetitions).
  void Ratio(const std::string& what, const std::string& a, const std::string& b) const {
    const auto x = Find(a), y = Find(b);
    if (x == seconds_.end() || y == seconds_.end() || y->second == 0) return;
    std::printf("%s: %.2f (%.3f ms against %.3f ms)\n", what.c_str(), x->second / y->second, x->second * 1e3,
                y->second * 1e3);
  }

 private:
  std::map<std::string, double>::const_iterator Find(const std::string& name) const {
    const auto median = seconds_.find(name + "_median");
    return median != seconds_.end() ? median : seconds_.find(name);
  }

  std::map<std::string, double> seconds_;
};

}  // namespace kxbench

#endif
