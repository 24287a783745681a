// A console reporter that prints, after the usual table, our benchmark's time beside the floor measured in
// the same run and the ratio: "<ours text> 12.3 us, <floor text> 4.5 us, ratio 2.73".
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
  // Benchmark function names and how the line calls them; times in the benchmarks' own unit (`unit`).
  TimeRatioReporter(std::string ours, std::string ours_text, std::string floor, std::string floor_text,
                    std::string unit = "us")
      : ours_(std::move(ours)),
        ours_text_(std::move(ours_text)),
        floor_(std::move(floor)),
        floor_text_(std::move(floor_text)),
        unit_(std::move(unit)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = times_[ours_];
    const double floor = times_[floor_];
    if (ours > 0 && floor > 0) {
      std::printf("%s %.1f %s, %s %.1f %s, ratio %.2f\n", ours_text_.c_str(), ours, unit_.c_str(),
                  floor_text_.c_str(), floor, unit_.c_str(), ours / floor);
    }
  }

 private:
  std::string ours_, ours_text_, floor_, floor_text_, unit_;
  std::map<std::string, double> times_;
};

}  // namespace bench
