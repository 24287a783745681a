// The terminal manager's reply layout on a 4 MiB reply line of GBK text and ASCII mixed: the column fix
// (FixColumnBreaks) and the whole reply laid out into screens, each beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/benchmark_usage.h"
#include "bench/time_ratio_reporter.h"
#include "shared/gbk.h"
#include "termmanager/core/reply_screens.h"

namespace {

// Built on the first call and kept for the whole process, so the benchmarks here work on identical
// bytes.
const std::string& ReplyLine() {
  static const std::string line = [] {
    const std::string unit = shared::Utf8ToGbk("桌台0101 合计 88.00 鱼香肉丝x2,") + "abc";
    std::string text;
    while (text.size() < (4u << 20)) text += unit;
    // The loop adds whole units and may run past the mark; the cut brings the line to exactly
    // 4194304 bytes.
    text.resize(4u << 20);
    return text;
  }();
  return line;
}

void BM_FixColumnBreaks(benchmark::State& state) {
  for (auto _ : state) {
    std::string fixed = termmanager::FixColumnBreaks(ReplyLine());
    benchmark::DoNotOptimize(fixed.data());
  }
  // Counting the input bytes gives this row a throughput that can be read directly against the one
  // of BM_PlainCopy.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ReplyLine().size()));
}

void BM_PlainCopy(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy(ReplyLine());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ReplyLine().size()));
}

void BM_LayOutRows(benchmark::State& state) {
  // The line is copied into the vector once, before the loop, so that copy stays out of the
  // measured time.
  const std::vector<std::string> lines{ReplyLine()};
  for (auto _ : state) {
    auto screens = termmanager::LayOutRows(lines);
    benchmark::DoNotOptimize(screens.data());
  }
}

// The unit has to stay microseconds: the reporter prints the times under its default "us" label
// without converting them.
BENCHMARK(BM_FixColumnBreaks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayOutRows)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = bench::AnswerHelpOrVersion(
          argc, argv, "点菜机管理的应答分屏：4 MiB 应答行的列修正和分屏，各与同样字节的复制相比"))
    return *status;
  benchmark::Initialize(&argc, argv);
  // The names must equal the registered ones. A pair with no time for either name, for instance
  // under a benchmark filter, prints no ratio line.
  bench::TimeRatioReporter reporter({
      {"BM_FixColumnBreaks", "column fix of a 4 MiB reply line", "BM_PlainCopy", "plain copy"},
      {"BM_LayOutRows", "the reply laid out into screens", "BM_PlainCopy", "plain copy"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
