// The download's packet handlers (W, Y, [, 0x91) fed with any packet during a download run, at whatever
// point the run has reached: searching the terminals, moving them to the download channel, sending the
// blocks, ending. They only store numbers and signal, whatever the bytes, and the run always ends.
//
// Input: chunks of [step][base id][terminal id][n][n packet bytes]. Each chunk waits until the run waits
// for an answer (or has ended), hands the packet over, then moves the virtual time on by the step's low two
// bits: none, 50 ms, the handshake wait or the first block's wait. At the end the run is stopped and the
// time moved on until it has ended.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "radiomanager/core/download_transfer.h"
#include "radiomanager/core/radio_device.h"
#include "radiomanager/core/vysdk.h"
#include "testsupport/temp_folder.h"

namespace {

// Stations that read and set channels and synchronise; the packets the run sends go nowhere.
struct Stations final : radiomanager::RadioDevice {
  bool SendData(std::uint8_t, std::span<const std::uint8_t>, std::uint8_t) override { return true; }
  std::optional<std::vector<std::uint8_t>> SendCMD(std::uint8_t, std::uint8_t command,
                                                   std::span<const std::uint8_t>, std::size_t) override {
    if (command == kSdkCmdGetChannel) return std::vector<std::uint8_t>{3};
    return std::vector<std::uint8_t>{1, 0};
  }
  void StartBeacon() override {}
  void StopBeacon() override {}
  void SetRetryTimes(int) override {}
  void SetUpdateFlag(int) override {}
};

struct Rig {
  Rig() {
    // Five records of four bytes, two a block: three blocks.
    std::string packed = {0, 5, 4};
    for (int i = 0; i < 5; ++i) packed += "rec" + std::to_string(i);
    platform::WriteFileAtomic(folder.path() / "3", packed, platform::Durability::kTransient);
    transfer.Start();
  }
  radiomanager::DownloadPlan Plan() const {
    radiomanager::DownloadPlan plan;
    plan.station = 1;
    plan.channel = 2;
    plan.stations = {1, 2};
    plan.tables = {{3, folder.path() / "3", 2}};
    plan.terminals = {{.id = 5, .station = 1, .row = 0}, {.id = 6, .station = 2, .row = 1}};
    return plan;
  }
  testsupport::TempFolder folder{"download_fuzz"};
  Stations stations;
  platform::ManualClock clock;
  radiomanager::DownloadTransfer transfer{stations, clock, {}};
};

constexpr platform::Clock::Duration kSteps[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(50),
                                                radiomanager::kHandshakeWait, radiomanager::kFirstBlockWait};

// Until a thread of the run waits on the clock, or the run is over.
void UntilTheRunWaits(Rig& rig) {
  while (rig.clock.Sleepers() == 0 && rig.transfer.Running()) std::this_thread::yield();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  if (!rig.transfer.Run(rig.Plan())) return 0;
  std::size_t at = 0;
  while (at + 4 <= size && rig.transfer.Running()) {
    const std::uint8_t step = data[at];
    radiomanager::Packet packet;
    packet.base_id = data[at + 1];
    packet.terminal_id = data[at + 2];
    const std::size_t n = std::min<std::size_t>(data[at + 3], size - at - 4);
    packet.bytes.assign(data + at + 4, data + at + 4 + n);
    at += 4 + n;
    UntilTheRunWaits(rig);
    rig.transfer.OnPacket(packet);
    (void)rig.transfer.Terminals();
    (void)rig.transfer.Progress();
    if (const auto d = kSteps[step & 3]; d.count() > 0) rig.clock.Advance(d);
  }
  rig.transfer.Stop();
  while (rig.transfer.Running()) {
    UntilTheRunWaits(rig);
    rig.clock.Advance(radiomanager::kFirstBlockWait);
  }
  rig.transfer.WaitRunEnded();
  return 0;
}
