// The bridge's receive dispatcher with upload reassembly, on arbitrary bytes from a station port. The first
// byte of each step says how many bytes the next chunk takes and whether a poll tick comes before it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "bridge/core/bridge.h"
#include "bridge/tests/null_bridge_peers.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "testsupport/temp_folder.h"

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
  bridge::NullPorts ports;
  bridge::NullEvents events;
  bridge::Bridge link(temp.path(), timers, ports, events);
  link.Start();
  bridge::RunTimersFor(timers, clock, std::chrono::milliseconds(400));
  const std::uint8_t answer[] = {0xAA, 0x4F, 0x00, 0x04, 0x00, 0xBB};
  link.OnReceive(1, answer);
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t step = data[at++];
    if (step & 0x80) bridge::RunTimersFor(timers, clock, std::chrono::milliseconds(80));
    const std::size_t take = std::min<std::size_t>(size - at, (step & 0x7F) + 1);
    link.OnReceive(1 + (step & 0x03), std::span<const std::uint8_t>(data + at, take));
    at += take;
    if (link.poller().receive_buffer_size() > bridge::StationPoller::kMaxReceiveBuffer) __builtin_trap();
  }
  bridge::RunTimersFor(timers, clock, std::chrono::milliseconds(15000));
  return 0;
}
