// getcrc32 through dlopen of libAmbrel.so against zlib's crc32 on the same buffers, plus the portable
// fallback. Ends with a table of bytes per second and the ratio ours / zlib per size.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bench/benchmark_usage.h"
#include "crc32.h"

namespace {

using GetCrc32 = uint32_t (*)(const void*, uint32_t);

// Steps of 8 from 64 bytes give 64, 512, 4,096 and so on to 16,777,216; the upper bound of
// 67,108,864 is then added as the eighth size, only 4 times the one before.
constexpr int64_t kSmallest = 64;
constexpr int64_t kLargest = 64 << 20;

// Loads the library on the first call and keeps the pointer. The handle is never closed, so the
// function stays mapped until the program ends.
GetCrc32 Ambrel() {
  static const GetCrc32 fn = [] {
    void* handle = dlopen(AMBREL_PATH, RTLD_NOW | RTLD_LOCAL);
    void* symbol = handle ? dlsym(handle, "getcrc32") : nullptr;
    // A failed dlopen and a missing symbol both end up here as null, and dlerror tells which it
    // was.
    if (!symbol) {
      std::fprintf(stderr, "cannot load getcrc32 from %s: %s\n", AMBREL_PATH, dlerror());
      std::exit(1);
    }
    return reinterpret_cast<GetCrc32>(symbol);
  }();
  return fn;
}

// One 64 MiB block, filled once from a fixed seed, so every run and all three functions see the
// same bytes. Smaller sizes read its beginning.
const uint8_t* Buffer() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(kLargest);
    std::mt19937_64 rng(1);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
  }();
  return data.data();
}

template <typename Crc>
void Run(benchmark::State& state, Crc crc) {
  const uint8_t* data = Buffer();
  const auto length = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc(data, length));
  // This is what makes the library add the bytes_per_second counter that RatioReporter reads.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Ambrel(benchmark::State& state) {
  // The capture calls Ambrel() before Run starts its loop, so loading is not timed. The largest
  // size fits the 32-bit length.
  Run(state, [fn = Ambrel()](const uint8_t* p, size_t n) { return fn(p, static_cast<uint32_t>(n)); });
}

void BM_Zlib(benchmark::State& state) {
  Run(state, [](const uint8_t* p, size_t n) { return crc32(0, p, static_cast<uInt>(n)); });
}

void BM_Portable(benchmark::State& state) {
  Run(state, [](const uint8_t* p, size_t n) { return checksum::Crc32Portable(0, p, n); });
}

BENCHMARK(BM_Ambrel)->RangeMultiplier(8)->Range(kSmallest, kLargest);
BENCHMARK(BM_Zlib)->RangeMultiplier(8)->Range(kSmallest, kLargest);
BENCHMARK(BM_Portable)->RangeMultiplier(8)->Range(kSmallest, kLargest);

// Collects bytes per second per benchmark and size, and prints the comparison once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      // Means and medians of repeated runs are skipped, as are failed runs. With repetitions the
      // last one overwrites those before it.
      if (run.run_type != Run::RT_Iteration || run.error_occurred || rate == run.counters.end()) continue;
      rates_[run.run_name.function_name][std::stoll(run.run_name.args)] = rate->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto& out = GetOutputStream();
    out << "\nsize_bytes  ours_GB/s  zlib_GB/s  ours/zlib  portable_GB/s\n";
    // The sizes come from BM_Ambrel, so a filter that leaves it out prints only the heading. A
    // size that zlib did not run is inserted as 0, and its ratio shows as 0.00.
    for (const auto& [size, ours] : rates_["BM_Ambrel"]) {
      const double zlib = rates_["BM_Zlib"][size];
      const double portable = rates_["BM_Portable"][size];
      char line[128];
      std::snprintf(line, sizeof line, "%10lld  %9.2f  %9.2f  %9.2f  %13.2f\n", static_cast<long long>(size),
                    ours / 1e9, zlib / 1e9, zlib > 0 ? ours / zlib : 0.0, portable / 1e9);
      out << line;
    }
  }

 private:
  std::map<std::string, std::map<long long, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = bench::AnswerHelpOrVersion(
          argc, argv, "libAmbrel.so 的 getcrc32 与 zlib 的 crc32 在相同数据上的速度之比"))
    return *status;
  // Initialize takes the options it knows out of argv; whatever is left is reported as
  // unrecognized and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
