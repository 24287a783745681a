// The bridge's core, each figure beside a floor measured in the same run, with the ratio:
//  - the receive dispatcher on a 57-byte packet (whole, 40+17, byte by byte) vs the checksum of the packet;
//  - packing 2,000 dish lines and 1,000 customer-request lines vs reading and writing the same bytes;
//  - CPU time per minute of polling a silent station, and per minute of a finished download idling, vs a
//    minute of bare 80-ms timer ticks (all in virtual time, so only the work counts).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/benchmark_usage.h"
#include "bench/time_ratio_reporter.h"
#include "bridge/core/bin_table_file.h"
#include "bridge/core/bridge.h"
#include "bridge/tests/null_bridge_peers.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// Makes the scratch folder on the first call and returns the same path on every later one, because
// the static is initialised once. The two files name station 01 and terminal 005, the ones the
// packets below carry, and are in place before a Bridge is given the folder.
fs::path Folder() {
  static const fs::path folder = [] {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/bridge-bench-XXXXXX";
    const fs::path path = ::mkdtemp(pattern);
    fs::create_directories(path / "TXT");
    platform::WriteFileAtomic(path / "TXT" / "JZ.txt", "01 05 fake\r\n");
    platform::WriteFileAtomic(path / "TXT" / "DCJ.txt", "01 005\r\n");
    return path;
  }();
  return folder;
}

// A bridge attending terminal 005 of station 01, waiting for packet 1 of 2.
struct Attended {
  // The order of the members matters: link is built from the timers, ports and events above it,
  // and is destroyed before them.
  platform::ManualClock clock;
  bridge::TimerQueue timers{clock};
  bridge::NullPorts ports;
  bridge::NullEvents events;
  bridge::Bridge link{Folder(), timers, ports, events};
  Attended() {
    link.Start();
    bridge::RunTimersFor(timers, clock, std::chrono::milliseconds(400));
    const std::uint8_t answer[] = {0xAA, 0x4F, 0x00, 0x04, 0x00, 0xBB};
    link.OnReceive(1, answer);
  }
  // Lets 80 ms of virtual time pass, then feeds in the three bytes that name station 1 and
  // terminal 5. The dispatch benchmark does this before each packet.
  void Attend() {
    bridge::RunTimersFor(timers, clock, std::chrono::milliseconds(80));
    const std::uint8_t attention[] = {0xA5, 0x01, 0x05};
    link.OnReceive(1, attention);
  }
};

// Seven header bytes, filled up with 0x41 to 55, then the two-byte sum: 57 bytes in all, the size
// that the arguments of BM_DispatchPacket count on.
bridge::Bytes FirstOfTwo() {
  bridge::Bytes p{0x01, 0x01, 0x05, 0x02, 0x01, 0x00, 0x00};
  p.resize(55, 0x41);
  bridge::AppendSum16(p);
  return p;
}

void BM_DispatchPacket(benchmark::State& state) {
  Attended a;
  const bridge::Bytes packet = FirstOfTwo();
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // The attention and its timers run with the clock paused, so only the OnReceive calls on the
    // packet are counted.
    state.PauseTiming();
    a.Attend();
    state.ResumeTiming();
    // With a piece of 40 the calls get 40 and then min(40, 17) = 17 bytes; with 57 there is one
    // call, with 1 there are 57.
    for (std::size_t at = 0; at < packet.size(); at += piece) {
      a.link.OnReceive(
          1, std::span<const std::uint8_t>(packet.data() + at, std::min(piece, packet.size() - at)));
    }
  }
}
// The reporter in main looks these up as BM_DispatchPacket/57, /40 and /1, so a changed argument
// or name must be changed there too.
BENCHMARK(BM_DispatchPacket)->Arg(57)->Arg(40)->Arg(1);

void BM_ChecksumFloor(benchmark::State& state) {
  const bridge::Bytes packet = FirstOfTwo();
  for (auto _ : state) benchmark::DoNotOptimize(bridge::HasValidSum16(packet));
}
BENCHMARK(BM_ChecksumFloor);

std::string DishLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%05d02%-20s%6d.%02d%-4s%-4s1%-45s%-10s\r\n", i % 100000, "DISH",
                  i % 999, i % 100, "UNIT", "UNT2", " 01 02", "abc");
    text += line;
  }
  return text;
}

void BM_PackDishTable(benchmark::State& state) {
  // Written once before the loop, so making the table is not timed.
  platform::WriteFileAtomic(Folder() / "TXT" / "菜品表.TXT", DishLines(2000));
  for (auto _ : state)
    benchmark::DoNotOptimize(bridge::PackTableFile(Folder() / "TXT", bridge::TableType::kDish));
}
BENCHMARK(BM_PackDishTable);

void BM_PackCustomerRequests(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "R" + std::to_string(i) + " no pepper\r\n";
  platform::WriteFileAtomic(Folder() / "TXT" / "客户要求表.TXT", text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bridge::PackTableFile(Folder() / "TXT", bridge::TableType::kCustomerRequest));
  }
}
BENCHMARK(BM_PackCustomerRequests);

void BM_ReadWriteFloor(benchmark::State& state) {
  const fs::path source = Folder() / "floor.txt";
  // Argument 0 uses the very text of the dish benchmark. Argument 1 stands beside the customer
  // requests: their lines are 14 to 16 bytes long, 15,890 in all, against 16,000 here.
  platform::WriteFileAtomic(source, state.range(0) == 0 ? DishLines(2000) : std::string(1000 * 16, 'x'));
  for (auto _ : state) {
    const auto bytes = platform::ReadWholeFile(source);
    benchmark::DoNotOptimize(platform::WriteFileAtomic(Folder() / "floor.bin", *bytes));
  }
}
BENCHMARK(BM_ReadWriteFloor)->Arg(0)->Arg(1);

// std::clock counts the processor time of the whole process, not time passed, so only differences
// between two calls mean anything.
double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// CPU seconds per minute of virtual time that the timer queue takes to let pass.
double CpuPerMinute(bridge::TimerQueue& timers, platform::ManualClock& clock) {
  // Five virtual minutes are run and the cost divided by five, which evens out the coarse steps of
  // the CPU clock.
  constexpr int kMinutes = 5;
  const double start = CpuSeconds();
  bridge::RunTimersFor(timers, clock, std::chrono::minutes(kMinutes));
  return (CpuSeconds() - start) / kMinutes;
}

// Measured by hand, outside Google Benchmark. Each Attended lives in a block of its own, so the
// timers of one case are gone before the next is measured.
void IdleMinutes() {
  double polling = 0;
  {
    Attended a;  // polling a station whose terminal never answers
    polling = CpuPerMinute(a.timers, a.clock);
  }
  double idling = 0;
  {
    Attended a;
    // The table must be on disk before the download that sends it is started.
    platform::WriteFileAtomic(Folder() / "TXT" / "退菜理由表.txt", "R1\r\n");
    a.link.download().Start({{1, "005"}}, {bridge::TableType::kReturnReason});
    bridge::RunTimersFor(a.timers, a.clock, std::chrono::seconds(30));  // search phase and the one block
    idling = CpuPerMinute(a.timers, a.clock);
  }
  platform::ManualClock clock;
  bridge::TimerQueue timers(clock);
  long ticks = 0;
  // The floor has its own clock and queue, with a single timer that only counts. The printed count
  // spans all five minutes, 300,000 / 80 = 3,750 ticks, while the CPU figure is for one.
  bridge::Timer timer(timers, [&ticks] { ++ticks; });
  timer.SetInterval(std::chrono::milliseconds(80));
  timer.Start();
  const double floor = CpuPerMinute(timers, clock);
  std::printf("%-30s %.4f CPU s per minute (%ld ticks)\n", "floor, bare 80-ms ticks:", floor, ticks);
  for (const auto& [what, ours] :
       {std::pair{"polling a silent station:", polling}, std::pair{"a finished download idling:", idling}}) {
    // A floor too small for the CPU clock to show comes out as 0; the ratio is then printed as
    // 0.00 instead of dividing by it.
    std::printf("%-30s %.4f CPU s per minute, ratio %.2f\n", what, ours, floor > 0 ? ours / floor : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = bench::AnswerHelpOrVersion(
          argc, argv, "桥接程序核心的基准：接收分派、菜谱打包和空闲轮询的 CPU 时间，各与底线相比")) {
    return *status;
  }
  benchmark::Initialize(&argc, argv);
  bench::TimeRatioReporter reporter(
      {
          {"BM_DispatchPacket/57", "dispatch of a whole packet", "BM_ChecksumFloor", "its checksum"},
          {"BM_DispatchPacket/40", "dispatch in 40+17 bytes", "BM_ChecksumFloor", "its checksum"},
          {"BM_DispatchPacket/1", "dispatch byte by byte", "BM_ChecksumFloor", "its checksum"},
          {"BM_PackDishTable", "packing 2,000 dish lines", "BM_ReadWriteFloor/0", "reading and writing them"},
          {"BM_PackCustomerRequests", "packing 1,000 customer requests", "BM_ReadWriteFloor/1",
           "reading and writing 16,000 bytes"},
      },
      "ns");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Runs after the benchmarks and before the folder is removed, since it still writes its table
  // there.
  IdleMinutes();
  std::error_code ec;
  fs::remove_all(Folder(), ec);
  return 0;
}
