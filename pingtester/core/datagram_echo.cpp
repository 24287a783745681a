/*
 * Sends one ICMP echo request and waits for the matching reply, an interrupt or the deadline,
 * whichever comes first. A call opens its own socket and closes it on return, while the eventfd
 * and the sequence counter live as long as the object. Interrupt writes to the eventfd and nothing
 * here reads it back, so it stays readable and cuts short later waits too.
 */
#include "pingtester/core/datagram_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/errors.h"

namespace pingtester {
namespace {

// Closes the socket on every return path of Ping; copying is deleted because two owners would
// close it twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr std::size_t kHeaderSize = 8;  // type, code, checksum, identifier, sequence

}  // namespace

DatagramEcho::DatagramEcho() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) platform::ThrowErrno("eventfd");
}

DatagramEcho::~DatagramEcho() {
  ::close(wake_fd_);
}

void DatagramEcho::Interrupt() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

DatagramEcho::Result DatagramEcho::Ping(const std::string& ipv4_address, int data_size, int ttl,
                                        std::chrono::milliseconds wait) {
  error_.clear();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ipv4_address.c_str(), &to.sin_addr) != 1) {
    error_ = "not an IPv4 address: " + ipv4_address;
    return Result::kFailed;
  }
  const Descriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (sock.get() < 0) {
    // Kept before the message is stored: the string's allocation may change errno.
    const int error = errno;
    error_ = std::strerror(error);
    return error == EACCES || error == EPERM || error == EPROTONOSUPPORT || error == EAFNOSUPPORT
               ? Result::kNotPermitted
               : Result::kFailed;
  }
  ::setsockopt(sock.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);

  const std::uint16_t sequence = ++sequence_;
  // Zero-filled, so code, checksum and identifier go to the kernel as 0. A negative data_size
  // sends the bare header.
  std::vector<unsigned char> request(kHeaderSize + static_cast<std::size_t>(data_size > 0 ? data_size : 0));
  request[0] = ICMP_ECHO;
  // High byte first, in network order: sequence 258 goes out as 1, 2. After 65535 the counter
  // wraps to 0.
  request[6] = static_cast<unsigned char>(sequence >> 8);
  request[7] = static_cast<unsigned char>(sequence & 0xFF);
  for (std::size_t i = kHeaderSize; i < request.size(); ++i) request[i] = static_cast<unsigned char>(i);
  if (::sendto(sock.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0) {
    error_ = std::strerror(errno);
    return Result::kFailed;
  }

  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<unsigned char> reply(request.size() + 64);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Result::kNoReply;
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {sock.get(), POLLIN, 0}};
    // The cast drops the fraction, so one is added to keep poll from waking just before the
    // deadline: 499.7 ms left counts as 499 and polls for 500.
    if (::poll(fds, 2, static_cast<int>(left.count()) + 1) < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      return Result::kFailed;
    }
    // Checked before the socket, so an interrupt wins even over a reply that has already arrived.
    if (fds[0].revents) return Result::kNoReply;
    if (!fds[1].revents) continue;
    // The readiness poll saw may no longer hold; MSG_DONTWAIT turns that into EAGAIN and another
    // round instead of blocking past the deadline.
    const ssize_t n = ::recv(sock.get(), reply.data(), reply.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      error_ = std::strerror(errno);
      return Result::kFailed;
    }
    // The socket gets only replies to its own identifier; the sequence tells this request's from a late
    // one of an earlier request.
    if (static_cast<std::size_t>(n) >= kHeaderSize && reply[0] == ICMP_ECHOREPLY && reply[6] == request[6] &&
        reply[7] == request[7]) {
      return Result::kReply;
    }
  }
}

}  // namespace pingtester
