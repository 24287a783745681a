// A console reporter that prints, after the usual table, each of our benchmarks' time beside its floor
// measured in the same run and the ratio: "<ours text> 12.3 us, <floor text> 4.5 us, ratio 2.73".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class TimeRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Benchmark names as the table shows them ("BM_Pack", "BM_Dispatch/57") and how the line calls them.
  struct Pair {
    std::string ours, ours_text, floor, floor_text;
  };

  // Times in the benchmarks' own unit (`unit`).
  explicit TimeRatioReporter(std::vector<Pair> pairs, std::string unit = "us")
      : pairs_(std::move(pairs)), unit_(std::move(unit)) {}
  TimeRatioReporter(std::string ours, std::string ours_text, std::string floor, std::string floor_text,
                    std::string unit = "us")
      : TimeRatioReporter({{std::move(ours), std::move(ours_text), std::move(floor), std::move(floor_text)}},
                          std::move(unit)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Pair& pair : pairs_) {
      const double ours = times_[pair.ours];
      const double floor = times_[pair.floor];
      if (ours > 0 && floor > 0) {
        std::printf("%s %.1f %s, %s %.1f %s, ratio %.2f\n", pair.ours_text.c_str(), ours, unit_.c_str(),
                    pair.floor_text.c_str(), floor, unit_.c_str(), ours / floor);
      }
    }
  }

 private:
  std::vector<Pair> pairs_;
  std::string unit_;
  std::map<std::string, double> times_;
};

}  // namespace bench
