// VY's menu download, second-model coding and link test under measure. Prints each figure beside its
// reference measured in the same run and the ratio:
//  - a download run to terminals that always answer (wall time) beside the protocol's floor, and the CPU
//    time per block beside building and handing over one 190-byte packet;
//  - LZMA packing of a 5000-byte reply (time, coder memory) beside liblzma preset 5 with a 16 MiB
//    dictionary, and unpacking a 1 MiB order;
//  - 1000 link-test echoes from a zero-delay terminal beside 1000 in-process event hand-offs.
#include <lzma.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "radiomanager/core/download_transfer.h"
#include "radiomanager/core/link_test.h"
#include "radiomanager/core/lzma_pack.h"
#include "radiomanager/tests/fake_radio.h"
#include "testsupport/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using radiomanager::testing::FakeRadio;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Reads the CPU time of the whole process, summed over its threads, so a difference of two
// readings includes work done on any worker thread but not the time spent sleeping or waiting.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A zero or negative reference prints a ratio of 0 instead of dividing by it.
void Line(const char* what, double ours, double reference, const char* unit) {
  std::printf("%-46s ours %12.3f %-3s reference %12.3f %-3s ratio %.3f\n", what, ours, unit, reference, unit,
              reference > 0 ? ours / reference : 0.0);
}

// Appends whole menu lines until the text is at least the wanted size, then cuts it to exactly
// that many bytes, so the last line may end anywhere. The code column repeats every 300 lines and
// the last column every 7, which leaves a packer plenty of matches without making all lines equal.
std::string Reply(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    out +=
        "A" + std::to_string(1000 + i % 300) + "  宫保鸡丁      1  28.00  " + std::to_string(i % 7) + "\r\n";
  }
  out.resize(size);
  return out;
}

void Download() {
  testsupport::TempFolder temp("vy-download-bench");
  platform::Clock& clock = platform::RealClock();
  FakeRadio radio(clock);
  radio.station_channel = {{1, 3}};
  for (std::uint8_t id : {7, 8}) {
    radiomanager::testing::FakeTerminal t;
    t.id = id;
    t.channel = 3;
    radio.terminals.push_back(t);
  }
  // Two tables: 40 dish records of 181 bytes (one a block) and 25 categories of 12 bytes (ten a block).
  struct TableShape {
    int code, records, unit, per_block;
  };
  std::vector<radiomanager::DownloadTable> tables;
  int blocks = 0;
  // The floor adds up as 1000 ms, then 5000 + 39 * 300 = 16700 for table 1, 1500 + 2 * 300 = 2100
  // for table 2 and 3000 after the loop: 22800 ms in all, for 40 + 3 + 10 = 53 blocks.
  double floor_ms = 1000;
  for (TableShape s : {TableShape{1, 40, 181, 1}, TableShape{2, 25, 12, 10}}) {
    // Three bytes lead each table file: the record count, high byte first, then the record length.
    // Table 1 starts with 0, 40, 181. The length has a single byte, so a unit above 255 would not
    // fit.
    std::string bytes = {static_cast<char>(s.records >> 8), static_cast<char>(s.records),
                         static_cast<char>(s.unit)};
    bytes.append(static_cast<std::size_t>(s.records * s.unit), 'x');
    const auto path = temp.path() / std::to_string(s.code);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the table joins the plan.
    std::ofstream(path, std::ios::binary) << bytes;
    tables.push_back({s.code, path, s.per_block});
    // Rounds up, so a part-filled last block counts: 25 records at ten a block give (25 + 9) / 10
    // = 3.
    const int n = (s.records + s.per_block - 1) / s.per_block;
    blocks += n;
    floor_ms += (s.code == 1 ? 5000 : 1500) + 300.0 * (n - 1);
  }
  floor_ms += 10 * 300;
  blocks += 10;

  radiomanager::DownloadTransfer transfer(radio, clock, {});
  // The transfer takes the radio in its constructor, so the way back can be wired only once both
  // exist. It is set before Start and Run so that no packet arrives without a receiver.
  radio.deliver = [&](const radiomanager::Packet& p) { transfer.OnPacket(p); };
  transfer.Start();
  radiomanager::DownloadPlan plan;
  plan.station = 1;
  plan.stations = {1};
  plan.tables = tables;
  plan.terminals = {{7, 1, false, false, 0, 0, false}, {8, 1, false, false, 0, 1, false}};
  // Both clocks are read again only after WaitRunEnded, so they span the whole run and leave out
  // Shutdown. The CPU figure is process-wide and therefore also holds what the fake radio spends.
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  transfer.Run(plan);
  transfer.WaitRunEnded();
  const double wall = Ms(Clock::now() - t0);
  const double cpu = CpuSeconds() - cpu0;
  transfer.Shutdown();
  Line("download run, wall time vs protocol floor", wall, floor_ms, "ms");

  // Building and handing over one 190-byte packet, the least a block can cost.
  struct Null final : radiomanager::RadioDevice {
    std::size_t bytes = 0;
    bool SendData(std::uint8_t, std::span<const std::uint8_t> b, std::uint8_t) override {
      bytes += b.size();
      return true;
    }
    std::optional<std::vector<std::uint8_t>> SendCMD(std::uint8_t, std::uint8_t,
                                                     std::span<const std::uint8_t>, std::size_t) override {
      return std::nullopt;
    }
    void StartBeacon() override {}
    void StopBeacon() override {}
    void SetRetryTimes(int) override {}
    void SetUpdateFlag(int) override {}
  } null;
  radiomanager::RadioDevice& device = null;
  const std::string records(181, 'x');
  constexpr int kLoops = 200000;
  const double c0 = CpuSeconds();
  for (int i = 0; i < kLoops; ++i) {
    // Nine leading bytes and the 181-byte record make the 190 bytes. The vector is built anew on
    // each pass so that its allocations count as part of the cost; the byte taken from i simply
    // wraps after 255.
    std::vector<std::uint8_t> packet = {'X', 1, 0, 40, 0, static_cast<std::uint8_t>(i), 0xFF, 1, 1};
    packet.insert(packet.end(), records.begin(), records.end());
    device.SendData(255, packet, 1);
  }
  const double per_packet_us = (CpuSeconds() - c0) / kLoops * 1e6;
  Line("download CPU per block vs one 190-byte packet", cpu / blocks * 1e6, per_packet_us, "us");
}

void Lzma() {
  const std::string reply = Reply(radiomanager::kMaxPackedReplyBytes);
  constexpr int kLoops = 200;
  auto t0 = Clock::now();
  std::size_t packed = 0;
  for (int i = 0; i < kLoops; ++i) packed = radiomanager::LzmaEncodeMemory(reply)->size();
  const double ours = Ms(Clock::now() - t0) / kLoops;

  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 5);
  // The LZMA_VLI_UNKNOWN entry ends the chain; liblzma reads entries until it meets it.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> out(8192);
  constexpr int kPresetLoops = 20;
  t0 = Clock::now();
  for (int i = 0; i < kPresetLoops; ++i) {
    // The encoder writes from pos onwards and advances it, so without this reset each pass would
    // append to the last one until the 8192 bytes ran out.
    std::size_t pos = 0;
    lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(reply.data()),
                           reply.size(), out.data(), &pos, out.size());
  }
  const double preset = Ms(Clock::now() - t0) / kPresetLoops;
  Line("LZMA pack 5000-byte reply (per reply)", ours, preset, "ms");

  // Keeps the preset's other settings and cuts the dictionary to the reply's length, as matches
  // cannot reach back further than the input. Both memory figures are liblzma's own estimates for
  // the given options, not measurements of the packing above.
  lzma_options_lzma sized = options;
  sized.dict_size = static_cast<std::uint32_t>(reply.size());
  lzma_filter ours_filters[] = {{LZMA_FILTER_LZMA1, &sized}, {LZMA_VLI_UNKNOWN, nullptr}};
  Line("LZMA pack coder memory", static_cast<double>(lzma_raw_encoder_memusage(ours_filters)) / 1e6,
       static_cast<double>(lzma_raw_encoder_memusage(filters)) / 1e6, "MB");
  std::printf("  packed size %zu bytes of %zu\n", packed, reply.size());

  const std::string order = Reply(radiomanager::kMaxUnpackedOrderBytes);
  const std::string block = *radiomanager::LzmaEncodeMemory(order, 1u << 21);
  t0 = Clock::now();
  for (int i = 0; i < 10; ++i) (void)radiomanager::LzmaDecodeMemory(block);
  const double unpack = Ms(Clock::now() - t0) / 10;
  // This too is an estimate, for a decoder with a 1 MiB dictionary.
  lzma_options_lzma decode{};
  decode.dict_size = 1u << 20;
  lzma_filter decode_filters[] = {{LZMA_FILTER_LZMA1, &decode}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::printf("%-46s %12.3f ms, coder memory %.3f MB + the 1 MiB result\n", "LZMA unpack 1 MiB order", unpack,
              static_cast<double>(lzma_raw_decoder_memusage(decode_filters)) / 1e6);
}

void LinkTestEchoes() {
  platform::Clock& clock = platform::RealClock();
  FakeRadio radio(clock);
  radio.station_channel = {{1, 3}};
  radiomanager::testing::FakeTerminal t;
  t.id = 7;
  t.channel = 3;
  radio.terminals.push_back(t);
  platform::Event ended;
  // Only the end message releases the wait below; other messages from the test are ignored.
  radiomanager::LinkTest test(radio, clock, [&](std::uint32_t m, std::int64_t, std::int64_t) {
    if (m == radiomanager::kLinkTestEnded) ended.Set();
  });
  radio.deliver = [&](const radiomanager::Packet& p) { test.OnEcho(p); };
  test.Start();
  auto t0 = Clock::now();
  test.Begin(1, {{7, 0}}, 1000, 5);
  ended.Wait();
  // The end adds one 200 ms pause before its message.
  const double ours = Ms(Clock::now() - t0) - 200;
  test.Shutdown();

  platform::Event ping, pong;
  // The two threads take strict turns, each waiting for the other's event before it goes on. Both
  // loops must run the same number of times, or one side would wait forever, either here or in the
  // join.
  std::thread peer([&] {
    for (int i = 0; i < 1000; ++i) {
      ping.Wait();
      pong.Set();
    }
  });
  t0 = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    ping.Set();
    pong.Wait();
  }
  // Taken before the join, so that ending the thread is not counted.
  const double reference = Ms(Clock::now() - t0);
  peer.join();
  Line("link test, 1000 echoes vs 1000 event hand-offs", ours, reference, "ms");
}

}  // namespace

// The parts run one after another because CpuSeconds covers the whole process, and work running
// alongside would be charged to the download. Download is last and takes longest, with a floor of
// 22.8 s.
int main() {
  Lzma();
  LinkTestEchoes();
  Download();
  return 0;
}
