// DatagramEcho: one ICMP echo over IPv4 on a datagram ICMP socket, which Linux opens without raw-socket
// rights for the groups in net.ipv4.ping_group_range. The kernel sets the identifier and the checksum and
// hands the socket only the replies to its own requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pingtester {

class DatagramEcho {
 public:
  enum class Result {
    kReply,         // the echo reply came within the wait
    kNoReply,       // none came, or the wait was interrupted
    kNotPermitted,  // the system gives this user no datagram ICMP socket
    kFailed,        // the request could not be sent (no route, bad address); error() says why
  };

  DatagramEcho();
  ~DatagramEcho();
  DatagramEcho(const DatagramEcho&) = delete;
  DatagramEcho& operator=(const DatagramEcho&) = delete;

  // Sends one echo request with `data_size` bytes of data and time-to-live `ttl` to a dotted IPv4 address,
  // and waits up to `wait` for its reply.
  Result Ping(const std::string& ipv4_address, int data_size, int ttl, std::chrono::milliseconds wait);
  // Any thread: ends a running wait at once, and every later one (the program is stopping).
  void Interrupt();
  // Why the last Ping gave kNotPermitted or kFailed.
  const std::string& error() const { return error_; }

 private:
  int wake_fd_ = -1;  // eventfd, readable once interrupted
  std::uint16_t sequence_ = 0;
  std::string error_;
};

}  // namespace pingtester
