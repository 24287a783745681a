// The network side of the ping tester over Poco: name resolution and one ICMP echo over IPv4 with 48 data
// bytes, TTL 128 and half a second's wait for the reply.
#pragma once

#include <string>
#include <vector>

#include "pingtester/core/ping_session.h"

namespace Poco::Net {
class ICMPEventArgs;
}

namespace pingtester {

class PocoResolver final : public HostResolver {
 public:
  std::vector<HostAddress> Resolve(const std::string& host) override;
};

class PocoPinger final : public EchoPinger {
 public:
  static constexpr int kDataSize = 48;
  static constexpr int kTtl = 128;
  static constexpr int kTimeoutMicroseconds = 500000;

  bool Ping(const std::string& ipv4_address) override;

 private:
  void OnPingReply(const void* sender, Poco::Net::ICMPEventArgs& args);
  void OnPingError(const void* sender, Poco::Net::ICMPEventArgs& args);

  int replies_ = 0;
  int errors_ = 0;
};

}  // namespace pingtester
