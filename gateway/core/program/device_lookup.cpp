/*
 * Answers device-name queries over UDP from a poll thread. ReceiveOne takes one datagram from the
 * socket and hands it to Serve, which logs it, has LookupAnswer build the reply from the registry
 * and sends that through the same socket. The thread and its owner share fd_, so Start opens and
 * binds the socket before the thread runs, and Stop ends the thread before it closes the
 * descriptor.
 */
#include "gateway/core/program/device_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/errors.h"

namespace gateway {

namespace {

// A lookup datagram is a short text; anything longer is cut.
constexpr std::size_t kMaxDatagram = 2048;

sockaddr_in Address(const std::string& ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) address.sin_addr.s_addr = htonl(INADDR_NONE);
  return address;
}

}  // namespace

std::optional<std::string> LookupAnswer(std::string_view datagram,
                                        const std::function<std::string(std::string_view)>& uid_of_name) {
  // The name lies between the first two colons. For "x:Tab1:y>z" they are at 1 and 6, the name is
  // "Tab1", the head is "x:Tab1:y", and the answer becomes "x:Tab1:y:" + uid + ">"; what followed
  // the ">" is dropped.
  const std::size_t first = datagram.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = datagram.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string uid = uid_of_name(datagram.substr(first + 1, second - first - 1));
  if (uid.empty()) return std::nullopt;
  // Without a ">" the answer is the uid alone in its frame.
  const std::size_t close = datagram.find('>');
  const std::string_view head =
      close == std::string_view::npos ? std::string_view() : datagram.substr(0, close);
  return std::string(head) + ":" + uid + ">";
}

std::string SubnetBroadcast(std::string_view sender) {
  std::size_t dot = 0;
  for (int i = 0; i < 3 && dot != std::string_view::npos; ++i) dot = sender.find('.', i == 0 ? 0 : dot + 1);
  if (dot == std::string_view::npos) return std::string(sender);
  return std::string(sender.substr(0, dot + 1)) + "255";
}

DeviceLookup::DeviceLookup(const TMobileMgr& registry, GatewayEvents& events, Options options)
    : registry_(registry), events_(events), options_(std::move(options)) {}

DeviceLookup::~DeviceLookup() {
  Stop();
}

void DeviceLookup::Start() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) platform::ThrowErrno("udp socket");
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Address(options_.bind_address, options_.port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because the close inside Stop may overwrite errno.
    const int error = errno;
    Stop();
    throw std::system_error(error, std::generic_category(), "udp bind");
  }
  // With port 0 the system picks the port, so the bound one is read back for Port().
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_.Start({fd_}, [this](std::size_t) { ReceiveOne(); });
}

void DeviceLookup::Stop() {
  thread_.Stop();
  // Setting fd_ to -1 afterwards lets Stop run again, as it does when the destructor follows an
  // explicit stop, without closing a descriptor number that may by then belong to something else.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int DeviceLookup::ReceiveBufferSize() const {
  int size = 0;
  socklen_t length = sizeof size;
  getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length);
  return size;
}

void DeviceLookup::ReceiveOne() {
  char buffer[kMaxDatagram];
  sockaddr_in sender{};
  socklen_t length = sizeof sender;
  const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
  if (n < 0) return;
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sender.sin_addr, ip, sizeof ip);
  // A std::exception costs only this datagram: it is shown in the memo and does not travel up into
  // the poll thread.
  try {
    Serve(std::string_view(buffer, static_cast<std::size_t>(n)), ip);
  } catch (const std::exception& error) {
    events_.MemoLine(GatewayEvents::Memo::kLower, LongTime() + ", " + ip + " " + error.what());
  }
}

void DeviceLookup::Serve(std::string_view text, const std::string& sender) {
  events_.MemoLine(GatewayEvents::Memo::kLower, LongTime() + ", " + sender + " =>> " + std::string(text));
  const auto answer = LookupAnswer(text, [this](std::string_view name) { return registry_.UidOfName(name); });
  if (!answer) return;
  // The reply goes to the computed address and the fixed answer port, not to the port the query
  // came from.
  const std::string target = options_.answer_address(sender);
  sockaddr_in address = Address(target, options_.answer_port);
  sendto(fd_, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  events_.MemoLine(GatewayEvents::Memo::kLower, LongTime() + ", " + target + " <<= " + *answer);
}

}  // namespace gateway
