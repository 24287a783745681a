// The bridge's five ports on the machine's serial devices: 9600 baud, 8N1, one reader thread per open port
// that hands each chunk (cut after the port's line-silence gap) to the bridge's thread through a queue.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bridge/core/station_ports.h"
#include "platform/post_queue.h"
#include "platform/serial_chunker.h"
#include "platform/serial_port.h"

namespace bridge {

class SerialStationPorts final : public StationPorts {
 public:
  using Receive = std::function<void(int port, std::vector<std::uint8_t> chunk)>;

  // Chunks are posted to `queue`; running them (on the bridge's thread) calls `receive`.
  SerialStationPorts(platform::PostQueue& queue, Receive receive);
  ~SerialStationPorts() override;

  bool Open(int port, const std::string& name) override;
  void Close(int port) override;
  bool IsOpen(int port) const override;
  void SetDtr(int port, bool on) override;
  void Write(int port, std::span<const std::uint8_t> bytes) override;

  // Line silence that ends a chunk: 20 ms on port 1, 10 ms on ports 2-4, 100 ms on the channel port.
  static std::chrono::milliseconds SilenceGap(int port);

 private:
  struct Open_ {
    std::unique_ptr<platform::SerialPort> line;
    std::unique_ptr<platform::SerialChunkReader> reader;
    std::shared_ptr<bool> alive;  // chunks still queued for a closed port are dropped
  };
  platform::PostQueue& queue_;
  Receive receive_;
  std::array<Open_, 6> ports_;
};

}  // namespace bridge
