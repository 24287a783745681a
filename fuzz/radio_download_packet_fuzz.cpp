// The download's packet handlers (W, Y, [, 0x91) fed with any packet while a run waits for an answer:
// they only store numbers and signal, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "radiomanager/core/download_transfer.h"
#include "radiomanager/core/radio_device.h"

namespace {

struct Silent final : radiomanager::RadioDevice {
  bool SendData(std::uint8_t, std::span<const std::uint8_t>, std::uint8_t) override { return true; }
  std::optional<std::vector<std::uint8_t>> SendCMD(std::uint8_t, std::uint8_t, std::span<const std::uint8_t>,
                                                   std::size_t) override {
    return std::nullopt;
  }
  void StartBeacon() override {}
  void StopBeacon() override {}
  void SetRetryTimes(int) override {}
  void SetUpdateFlag(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Silent device;
  static platform::ManualClock clock;
  static radiomanager::DownloadTransfer transfer(device, clock, {});
  if (size < 2) return 0;
  radiomanager::Packet packet;
  packet.base_id = data[0];
  packet.terminal_id = data[1];
  packet.bytes.assign(data + 2, data + size);
  transfer.OnPacket(packet);
  (void)transfer.Terminals();
  return 0;
}
