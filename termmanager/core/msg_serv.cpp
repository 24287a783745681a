#include "termmanager/core/msg_serv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/gbk.h"

namespace termmanager {
namespace {

struct Connection {
  int fd = -1;
  std::string from;
  std::string pending;
  std::chrono::steady_clock::time_point last{};
};

}  // namespace

int NudgedTerminal(std::string_view text) {
  const std::string_view head = shared::TrimBytes(text.substr(0, 3));
  if (head.empty() || !std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stoi(std::string(head));
}

MsgServ::Options MsgServOptionsFromEnvironment() {
  MsgServ::Options options;
  if (const char* address = std::getenv("TERMMANAGER_MSG_ADDRESS"); address && *address)
    options.address = address;
  if (const char* port = std::getenv("TERMMANAGER_MSG_PORT"); port && *port) {
    const long value = std::strtol(port, nullptr, 10);
    if (value >= 0 && value <= 65535) options.port = static_cast<std::uint16_t>(value);
  }
  return options;
}

MsgServ::MsgServ(Options options, std::function<void(const std::string&, const std::string&)> on_message,
                 std::function<void(const std::string&)> log)
    : options_(std::move(options)), on_message_(std::move(on_message)), log_(std::move(log)) {}

MsgServ::~MsgServ() {
  Stop();
}

bool MsgServ::Start() {
  const auto fail = [this](const std::string& what) {
    if (log_) log_("message server " + options_.address + ":" + std::to_string(options_.port) + ": " + what);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1) return fail("not an address");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return fail(std::strerror(errno));
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    return fail(std::strerror(errno));
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  bound_port_ = ntohs(address.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void MsgServ::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

void MsgServ::Run() {
  using Clock = std::chrono::steady_clock;
  std::vector<Connection> connections;
  const auto drop = [&](std::size_t i, const std::string& why) {
    if (!why.empty() && log_) log_("message server: " + connections[i].from + ": " + why);
    ::close(connections[i].fd);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
    int timeout = -1;
    if (!connections.empty()) {
      Clock::time_point oldest = Clock::now();
      for (const Connection& c : connections) oldest = std::min(oldest, c.last);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(oldest + options_.idle - Clock::now());
      timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60000));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if ((ready < 0 && errno != EINTR) || fds[0].revents) break;

    if (fds[1].revents & POLLIN) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd =
          ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        if (connections.size() >= options_.max_connections) {
          if (log_) log_(std::string("message server: ") + text + ": too many connections, refused");
          ::close(fd);
        } else {
          connections.push_back({fd, text, {}, Clock::now()});
        }
      }
    }

    // Read the connections that polled readable (by descriptor: the list may have grown since).
    for (std::size_t f = 2; f < fds.size(); ++f) {
      if (!fds[f].revents) continue;
      auto it = std::find_if(connections.begin(), connections.end(),
                             [&](const Connection& c) { return c.fd == fds[f].fd; });
      if (it == connections.end()) continue;
      std::size_t i = static_cast<std::size_t>(it - connections.begin());
      char buffer[2048];
      const ssize_t n = ::recv(it->fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        drop(i, "");
        continue;
      }
      it->last = Clock::now();
      it->pending.append(buffer, static_cast<std::size_t>(n));
      bool dropped = false;
      for (std::size_t end; !dropped && (end = it->pending.find('\n')) != std::string::npos;) {
        std::string line = it->pending.substr(0, end);
        it->pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > options_.max_line) {
          drop(i, "line of " + std::to_string(line.size()) + " bytes refused");
          dropped = true;
        } else if (on_message_) {
          on_message_(it->from, line);
        }
      }
      if (!dropped && it->pending.size() > options_.max_line)
        drop(i, "line longer than " + std::to_string(options_.max_line) + " bytes refused");
    }

    const Clock::time_point now = Clock::now();
    for (std::size_t i = connections.size(); i-- > 0;)
      if (now - connections[i].last >= options_.idle) drop(i, "idle, closed");
  }
  for (const Connection& c : connections) ::close(c.fd);
}

}  // namespace termmanager
