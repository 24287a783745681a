#include "platform/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "fd_util.h"
#include "platform/errors.h"

namespace platform {

namespace {

// While short of descriptors the server looks again this often, besides whenever a connection ends: the
// shortage may be the rest of the program's or another process's (ENFILE), and they give no signal.
constexpr int kRetryMs = 1000;
// A poll that fails outright (no kernel memory) is tried again after this pause, never in a tight loop.
constexpr auto kPollFailurePause = std::chrono::milliseconds(100);

// accept(2) errors that concern one pending connection only; the next one may well be fine.
bool PassingAcceptError(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

}  // namespace

TcpServer::TcpServer(Options options, Handler handler, Log log)
    : options_(std::move(options)), handler_(std::move(handler)), log_(std::move(log)) {}

TcpServer::~TcpServer() {
  Stop();
}

// The reserve. The server cannot know how many descriptors the rest of the program needs (Qt's wake-up
// pipes, the daily log, the exchange files, other servers), and the limit may change while it runs, so a
// cap worked out from RLIMIT_NOFILE would be a guess. Holding real descriptors measures against the
// process's actual table instead: accepting only ever uses what is free beyond the reserve, and the
// moment the process runs out the reserve comes free for the program. Accepting resumes only once the
// reserve can be taken back with a descriptor to spare, i.e. once a connection (or someone else) has
// given descriptors back.
std::error_code TcpServer::Start() {
  Stop();
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.address.c_str(), &local.sin_addr) != 1)
    return std::make_error_code(std::errc::invalid_argument);
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) ThrowErrno("socket");
  const int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener.get(), options_.backlog) != 0)
    return {errno, std::generic_category()};
  socklen_t length = sizeof local;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&local), &length);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) ThrowErrno("eventfd");
  std::vector<UniqueFd> reserve;
  for (int i = 0; i < kReserveDescriptors; ++i) {
    reserve.emplace_back(::fcntl(wake.get(), F_DUPFD_CLOEXEC, 0));
    if (!reserve.back()) ThrowErrno("reserve descriptors");
  }

  listen_fd_ = listener.get();
  wake_fd_ = wake.get();
  reserve_.clear();
  for (const UniqueFd& fd : reserve) reserve_.push_back(fd.get());
  port_ = ntohs(local.sin_port);
  stopping_ = false;
  short_ = logged_ = false;
  try {
    acceptor_ = std::thread([this] { AcceptLoop(); });
  } catch (...) {
    listen_fd_ = wake_fd_ = -1;
    reserve_.clear();
    throw;  // the descriptors close with their owners
  }
  listener.release();
  wake.release();
  for (UniqueFd& fd : reserve) fd.release();
  return {};
}

void TcpServer::Stop() {
  if (!acceptor_.joinable()) return;
  stopping_ = true;
  Wake();
  acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  ReleaseReserve();
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(connections_mutex_);
    for (const auto& c : connections_) {
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    connections.swap(connections_);
  }
  for (const auto& c : connections) c->thread.join();
  // Only now: a connection's thread wakes the acceptor through it as it ends.
  ::close(wake_fd_);
  wake_fd_ = -1;
}

std::size_t TcpServer::Connections() const {
  return running_;
}

void TcpServer::AcceptLoop() {
  for (;;) {
    const bool listening = !short_ && !(options_.over_limit == OverLimit::kWait && AtLimit());
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {listening ? listen_fd_ : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, short_ ? kRetryMs : -1);
    if (stopping_) return;
    if (ready < 0) {
      if (errno == EINTR) continue;
      RunShort("poll", errno);
      std::this_thread::sleep_for(kPollFailurePause);
      continue;
    }
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
      // The read may have taken Stop's wake along with a connection's: look again, or sleep for good.
      if (stopping_) return;
      Reap();
    }
    if (short_) {
      // Woken by a connection that ended, or the retry: resume once the reserve is whole again.
      if (TakeReserve()) short_ = false;
      continue;
    }
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(listen_fd_, SOL_SOCKET, SO_ERROR, &error, &length);
      RunShort("listen", error != 0 ? error : EIO);
    } else if (fds[1].revents & POLLIN) {
      AcceptPending();
    }
  }
}

// Takes the connections waiting in the listen queue, as long as there is room for them.
void TcpServer::AcceptPending() {
  while (!short_ && !(options_.over_limit == OverLimit::kWait && AtLimit())) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // An empty queue taken with room to spare: a shortage is over and the next one is logged again.
      if (error == EAGAIN) logged_ = false;
      if (!PassingAcceptError(error)) RunShort("accept", error);
      return;
    }
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const std::string address = text;
    if (options_.over_limit == OverLimit::kClose && AtLimit()) {
      ::close(fd);
      Say(address + ": too many connections, refused");
      continue;
    }
    // The connection has taken a descriptor; when it was the last one besides the reserve, the reserve
    // goes to the program now, before anything else of ours runs short.
    const bool room = HasSpareDescriptor();
    StartConnection(fd, address);
    if (!room) RunShort("accept", EMFILE);
  }
}

void TcpServer::StartConnection(int fd, const std::string& peer) {
  {
    std::lock_guard lock(connections_mutex_);
    try {
      connections_.push_back(std::make_unique<Connection>());
      Connection& c = *connections_.back();
      c.fd = fd;
      ++running_;
      try {
        c.thread = std::thread([this, &c, peer] { Serve(c, peer); });
        return;
      } catch (...) {
        --running_;
        connections_.pop_back();
        throw;
      }
    } catch (...) {
      ::close(fd);
    }
  }
  RunShort("thread", EAGAIN);
}

void TcpServer::Serve(Connection& c, const std::string& peer) {
  try {
    handler_(c.fd, peer);
  } catch (const std::exception& error) {
    Say(peer + ": " + error.what());
  } catch (...) {
    Say(peer + ": unknown error");
  }
  {
    std::lock_guard lock(connections_mutex_);
    ::close(c.fd);
    c.fd = -1;
  }
  --running_;
  c.done = true;
  Wake();
}

// Joins the threads of finished connections, so a long-running server keeps none beyond its open ones.
void TcpServer::Reap() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      const auto next = std::next(it);
      if ((*it)->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (const auto& c : finished) c->thread.join();
}

bool TcpServer::AtLimit() const {
  return options_.max_connections != 0 && running_ >= options_.max_connections;
}

bool TcpServer::TakeReserve() {
  while (reserve_.size() < static_cast<std::size_t>(kReserveDescriptors)) {
    const int fd = ::fcntl(wake_fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      ReleaseReserve();
      return false;
    }
    reserve_.push_back(fd);
  }
  if (HasSpareDescriptor()) return true;
  ReleaseReserve();
  return false;
}

void TcpServer::ReleaseReserve() {
  for (const int fd : reserve_) ::close(fd);
  reserve_.clear();
}

bool TcpServer::HasSpareDescriptor() const {
  const int probe = ::fcntl(wake_fd_, F_DUPFD_CLOEXEC, 0);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

// Stops accepting and hands the reserve to the program; the next connection that ends, or the retry,
// looks again. Logged once, until the listen queue has been emptied with room to spare: a server that
// keeps running into the limit under a steady stream of connections writes one line, not one a time.
void TcpServer::RunShort(const char* what, int error) {
  short_ = true;
  ReleaseReserve();
  if (logged_) return;
  logged_ = true;
  Say(std::string(what) + ": " + ErrorText(error) + "; no new connections until one ends");
}

void TcpServer::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void TcpServer::Say(const std::string& line) {
  if (log_) log_(line);
}

}  // namespace platform
