/*
 * Resolves hosts and sends single echoes through Poco. Its client reports an echo's outcome
 * through events, so Ping subscribes two handlers that count replies and errors in members, sends,
 * then reads the counts. Those shared counters allow one Ping at a time per object.
 */
#include "pingtester/core/poco_ping.h"

#include <Poco/Delegate.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/Net/ICMPClient.h>
#include <Poco/Net/ICMPEventArgs.h>
#include <Poco/Net/SocketAddress.h>

namespace pingtester {

std::vector<HostAddress> PocoResolver::Resolve(const std::string& host) {
  const Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName(host);
  std::vector<HostAddress> addresses;
  for (const Poco::Net::IPAddress& address : entry.addresses()) {
    addresses.push_back({address.toString(), address.family() == Poco::Net::IPAddress::IPv4});
  }
  return addresses;
}

bool PocoPinger::Ping(const std::string& ipv4_address) {
  // Cleared on each call, or an earlier reply would make this echo look answered.
  replies_ = 0;
  errors_ = 0;
  // Poco's own default wait is 50 ms; the tester waits half a second.
  Poco::Net::ICMPClient client(Poco::Net::SocketAddress::IPv4, kDataSize, kTtl, kTimeoutMicroseconds);
  client.pingReply += Poco::delegate(this, &PocoPinger::OnPingReply);
  client.pingError += Poco::delegate(this, &PocoPinger::OnPingError);
  // Removes both handlers even when the address or the ping throws. Declared after client, it is
  // destroyed first, while the events still exist.
  struct Unbind {
    Poco::Net::ICMPClient& client;
    PocoPinger* self;
    ~Unbind() {
      client.pingReply -= Poco::delegate(self, &PocoPinger::OnPingReply);
      client.pingError -= Poco::delegate(self, &PocoPinger::OnPingError);
    }
  } unbind{client, this};
  Poco::Net::SocketAddress address(ipv4_address, 0);
  client.ping(address, 1);
  return replies_ > 0 && errors_ == 0;
}

void PocoPinger::OnPingReply(const void*, Poco::Net::ICMPEventArgs&) {
  ++replies_;
}

void PocoPinger::OnPingError(const void*, Poco::Net::ICMPEventArgs&) {
  ++errors_;
}

}  // namespace pingtester
