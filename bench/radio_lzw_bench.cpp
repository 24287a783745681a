// VY's LZW coder beside zlib on the same bytes: packing a 2000-dish download table (362 000 bytes) with
// verification against deflate level 1, the full fallback (the table packed at every size of the list,
// as when every size fails), and unpacking a 6144-byte order against inflate. Prints MB/s and the ratios.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/benchmark_usage.h"
#include "radiomanager/core/lzw_codec.h"
#include "radiomanager/core/lzw_swap_file.h"

namespace {

// 2000 dish records of 181 bytes with the columns a menu has: code, name, unit, price, flags, blanks.
const std::string& Records() {
  // Built on the first call and kept, so the table benchmarks all pack the same bytes.
  static const std::string records = [] {
    std::string out;
    const char* names[] = {"Fish in sauce", "Pork ribs", "Green beans", "Tofu soup", "Rice", "Dumplings"};
    for (int i = 0; i < 2000; ++i) {
      char line[256];
      // The columns cycle with different periods (6 names, 37 prices, 19 flags, a remark on every
      // fifth record), so records resemble each other without repeating in step. The text comes to
      // 78 characters.
      std::snprintf(line, sizeof line, "%05d %-20s %-4s %10.2f %03d %-30s", i, names[i % 6], "plate",
                    8.5 + (i % 37), i % 19, (i % 5) ? "" : "spicy");
      std::string record(line);
      // Pads with blanks to the fixed record length, 103 of them here, giving 2000 * 181 = 362000
      // bytes.
      record.resize(181, ' ');
      out += record;
    }
    return out;
  }();
  return records;
}

std::string Order() {
  std::string order;
  while (order.size() < 6144) order += "A01    00012    2 Fish in sauce       DD E 12:05:09 FFFF XY G HH ";
  order.resize(6144);
  return order;
}

// Filled by RateReporter while the benchmarks run and read by main afterwards, keyed by benchmark
// name.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

// Setting the processed bytes is what makes the library produce the bytes_per_second counter that
// RateReporter collects. Callers pass the unpacked size, for packing and unpacking alike, so the
// rates compare directly.
void Note(benchmark::State& state, const std::string& name, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  (void)name;
}

void BM_LzwPackTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(radiomanager::PackSegments(Records(), 3000, true));
  Note(state, "pack", Records().size());
}

// One iteration packs the table seven times but is noted as one table: 362000 bytes, not 2534000.
// The rate thus shows what the full fallback costs per table delivered.
void BM_LzwPackEverySize(benchmark::State& state) {
  for (auto _ : state) {
    for (int size : {3000, 2000, 1024, 3000, 2500, 1500, 3000}) {
      benchmark::DoNotOptimize(radiomanager::PackSegments(Records(), size, true));
    }
  }
  Note(state, "every", Records().size());
}

void BM_ZlibLevel1(benchmark::State& state) {
  const std::string& in = Records();
  std::vector<Bytef> out(compressBound(in.size()));
  for (auto _ : state) {
    // On entry n is the room in the buffer and on return the packed length, so it must be set
    // again before each call.
    uLongf n = out.size();
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(in.data()), in.size(), 1);
    benchmark::DoNotOptimize(n);
  }
  Note(state, "zlib", in.size());
}

// The order is encoded once, outside the timed loop, and the output buffer is reused, so only
// decoding is measured.
void BM_LzwDecodeOrder(benchmark::State& state) {
  const std::string order = Order();
  const auto stream =
      radiomanager::LzwEncode({reinterpret_cast<const std::uint8_t*>(order.data()), order.size()});
  std::vector<std::uint8_t> out(6144);
  for (auto _ : state) benchmark::DoNotOptimize(radiomanager::LzwDecode(stream, out));
  Note(state, "decode", order.size());
}

void BM_InflateOrder(benchmark::State& state) {
  const std::string order = Order();
  std::vector<Bytef> packed(compressBound(order.size()));
  uLongf n = packed.size();
  compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(order.data()), order.size(), 1);
  std::vector<Bytef> out(6144);
  for (auto _ : state) {
    uLongf m = out.size();
    // Takes n, the length compress2 returned, since the packed buffer is larger than the stream in
    // it.
    uncompress(out.data(), &m, packed.data(), n);
    benchmark::DoNotOptimize(m);
  }
  Note(state, "inflate", order.size());
}

// The function names double as the keys main looks up, so renaming one means changing it there
// too. The time units affect only the console output, not the ratios.
BENCHMARK(BM_LzwPackTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwPackEverySize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibLevel1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecodeOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InflateOrder)->Unit(benchmark::kMicrosecond);

// Collects bytes per second of each run for the closing table.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Picks out the rate, then hands the runs to the base class so that the usual console lines
  // still appear. A run without the counter is left out of the closing table, and a later run of
  // the same name replaces the earlier rate.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) Rates()[run.benchmark_name()] = it->second.value / 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status =
          bench::AnswerHelpOrVersion(argc, argv, "VY 的 LZW 编码与 zlib 在相同数据上的速度之比"))
    return *status;
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& r = Rates();
  auto ratio = [&](const char* ours, const char* ref) {
    // Looking up a benchmark that did not run, for instance because a filter left it out, inserts
    // 0; the ratio then prints as 0.00. Above 1 means the LZW side handled more bytes per second.
    const double a = r[ours], b = r[ref];
    std::printf("%-22s %9.1f MB/s   %-18s %9.1f MB/s   ratio %.2f\n", ours, a, ref, b, b > 0 ? a / b : 0.0);
  };
  ratio("BM_LzwPackTable", "BM_ZlibLevel1");
  ratio("BM_LzwPackEverySize", "BM_ZlibLevel1");
  ratio("BM_LzwDecodeOrder", "BM_InflateOrder");
  benchmark::Shutdown();
  return 0;
}
