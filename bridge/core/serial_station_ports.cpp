/*
 * Keeps one slot per port number and carries received chunks from each port's reader through the
 * post queue to the receive handler. Open fills a slot with a liveness token, a line and a reader;
 * Close empties it again. Calls that name a closed port or one out of range do nothing or return
 * false.
 */
#include "bridge/core/serial_station_ports.h"

#include <system_error>

namespace bridge {

SerialStationPorts::SerialStationPorts(platform::PostQueue& queue, Receive receive)
    : queue_(queue), receive_(std::move(receive)) {}

SerialStationPorts::~SerialStationPorts() {
  for (int port = 1; port <= kChannelPort; ++port) Close(port);
}

std::chrono::milliseconds SerialStationPorts::SilenceGap(int port) {
  if (port == 1) return std::chrono::milliseconds(20);
  if (port == kChannelPort) return std::chrono::milliseconds(100);
  return std::chrono::milliseconds(10);
}

bool SerialStationPorts::Open(int port, const std::string& name) {
  if (port < 1 || port > kChannelPort) return false;
  // Closing first also replaces the token, so chunks queued under the earlier opening cannot be
  // delivered as data of the new one.
  Close(port);
  std::error_code error;
  auto line = platform::SerialPort::Open(name, 9600, error);
  if (!line) return false;
  Open_& slot = ports_[static_cast<std::size_t>(port)];
  slot.alive = std::make_shared<bool>(true);
  slot.line = std::move(line);
  std::weak_ptr<bool> alive = slot.alive;
  slot.reader = std::make_unique<platform::SerialChunkReader>(
      *slot.line, SilenceGap(port), [this, port, alive](std::vector<std::uint8_t> chunk) {
        queue_.Post([this, port, alive, chunk = std::move(chunk)]() mutable {
          // The token is tested when the queued task runs, not when it is posted, because the port
          // may be closed in between.
          if (alive.lock()) receive_(port, std::move(chunk));
        });
      });
  return true;
}

void SerialStationPorts::Close(int port) {
  if (port < 1 || port > kChannelPort) return;
  Open_& slot = ports_[static_cast<std::size_t>(port)];
  // The reader refers to the line it reads, so it has to be gone before the line is destroyed.
  slot.reader.reset();  // stops the line's reads and joins the reader first
  slot.line.reset();
  slot.alive.reset();
}

bool SerialStationPorts::IsOpen(int port) const {
  return port >= 1 && port <= kChannelPort && ports_[static_cast<std::size_t>(port)].line != nullptr;
}

void SerialStationPorts::SetDtr(int port, bool on) {
  if (IsOpen(port)) ports_[static_cast<std::size_t>(port)].line->SetDtr(on);
}

void SerialStationPorts::Write(int port, std::span<const std::uint8_t> bytes) {
  if (IsOpen(port)) ports_[static_cast<std::size_t>(port)].line->Write(bytes);
}

}  // namespace bridge
