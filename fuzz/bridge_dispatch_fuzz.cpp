// The bridge's receive dispatcher with upload reassembly, on arbitrary bytes from a station port. The first
// byte of each step says how many bytes the next chunk takes and whether a poll tick comes before it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "bridge/core/bridge.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "testsupport/temp_folder.h"

namespace {

class NullPorts : public bridge::StationPorts {
 public:
  bool Open(int, const std::string&) override { return true; }
  void Close(int) override {}
  bool IsOpen(int) const override { return true; }
  void SetDtr(int, bool) override {}
  void Write(int, std::span<const std::uint8_t>) override {}
};

class NullEvents : public bridge::BridgeEvents {
 public:
  void MonitorLine(const std::string&) override {}
  void MonitorCleared() override {}
  void ShowMessage(const std::string&, bridge::MessageKind) override {}
  void ShowPage(bridge::Page) override {}
  void ButtonsChanged() override {}
  void StationsChanged() override {}
  void RowsChanged() override {}
  void DownloadStatusChanged() override {}
};

void Run(platform::ManualClock& clock, bridge::TimerQueue& timers, int ms) {
  const auto target = clock.Now() + std::chrono::milliseconds(ms);
  while (auto next = timers.NextDeadline()) {
    if (*next > target) break;
    if (*next > clock.Now()) clock.Advance(*next - clock.Now());
    timers.RunDue();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testsupport::TempFolder temp("bridge-fuzz");
  static const bool ready = [] {
    std::filesystem::create_directories(temp.path() / "TXT");
    return platform::WriteFileAtomic(temp.path() / "TXT" / "JZ.txt", "01 05 fake\r\n") &&
           platform::WriteFileAtomic(temp.path() / "TXT" / "DCJ.txt", "01 005\r\n");
  }();
  if (!ready) __builtin_trap();
  platform::ManualClock clock;
  bridge::TimerQueue timers(clock);
  NullPorts ports;
  NullEvents events;
  bridge::Bridge link(temp.path(), timers, ports, events);
  link.Start();
  Run(clock, timers, 400);
  const std::uint8_t answer[] = {0xAA, 0x4F, 0x00, 0x04, 0x00, 0xBB};
  link.OnReceive(1, answer);
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t step = data[at++];
    if (step & 0x80) Run(clock, timers, 80);
    const std::size_t take = std::min<std::size_t>(size - at, (step & 0x7F) + 1);
    link.OnReceive(1 + (step & 0x03), std::span<const std::uint8_t>(data + at, take));
    at += take;
    if (link.receive_buffer_size() > bridge::Bridge::kMaxReceiveBuffer) __builtin_trap();
  }
  Run(clock, timers, 15000);
  return 0;
}
