// Timing helpers of the load drivers: the median of a set of samples, and the median time of a step run
// again and again. The median keeps one slow run (a page fault, a scheduler hiccup) out of the figure.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

// The middle sample; of an even count the upper of the two middle ones.
inline double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The median time of `runs` calls of `step`, in milliseconds.
inline double MedianMs(const std::function<void()>& step, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return Median(std::move(ms));
}

}  // namespace bench
