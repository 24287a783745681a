// The five serial ports of the bridge as the link uses them: open and close by name, DTR, write. Received
// bytes come back through Bridge::OnReceive on the bridge's thread, in order, one chunk per line silence.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace bridge {

inline constexpr int kChannelPort = 5;  // the channel-setup port; 1..4 are the station slots

class StationPorts {
 public:
  virtual ~StationPorts() = default;
  // `port` 1..5; `name` is a port name of the settings (COM3, ttyUSB0) or a device path. False when it
  // cannot be opened.
  virtual bool Open(int port, const std::string& name) = 0;
  virtual void Close(int port) = 0;
  virtual bool IsOpen(int port) const = 0;
  virtual void SetDtr(int port, bool on) = 0;
  virtual void Write(int port, std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace bridge
