// IcmpPinger: the ping tester's echo. A datagram ICMP socket first, which needs no rights where the system
// allows it (net.ipv4.ping_group_range); where it does not, Poco's raw-socket echo, which needs
// CAP_NET_RAW; refused both ways, NoIcmpPermission. Both send 48 data bytes with TTL 128 and wait half a
// second for the reply.
#pragma once

#include <chrono>
#include <string>

#include "pingtester/core/datagram_echo.h"
#include "pingtester/core/ping_session.h"
#include "pingtester/core/poco_ping.h"

namespace pingtester {

class IcmpPinger final : public EchoPinger {
 public:
  static constexpr std::chrono::milliseconds kWait{PocoPinger::kTimeoutMicroseconds / 1000};

  bool Ping(const std::string& ipv4_address) override;
  // Ends a datagram echo's wait at once; Poco's raw echo ends within its half second.
  void Interrupt() override { datagram_.Interrupt(); }

 private:
  DatagramEcho datagram_;
  PocoPinger raw_;
};

}  // namespace pingtester
