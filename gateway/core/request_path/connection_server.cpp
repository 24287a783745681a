#include "gateway/core/request_path/connection_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/request_framer.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/errors.h"

namespace gateway {

namespace {

constexpr int kListenQueue = 30;
// A read takes this much at first, then (when that came back full) what has arrived, up to kMaxReadChunk.
constexpr std::size_t kSmallRead = 4096;
constexpr std::size_t kMaxReadChunk = 1u << 20;
// After a request this large the allocator gives its free memory back to the system.
constexpr std::size_t kTrimAfterBytes = 1u << 20;
constexpr int kMmapThreshold = 128 * 1024;
constexpr std::size_t kMaxAddress = 20;

std::string PeerAddressOf(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

// Sends `body` and then `end` as one stream, without first copying them into one buffer (a reply can be
// megabytes).
void SendAll(int fd, std::string_view body, std::string_view end = {}) {
  while (!body.empty() || !end.empty()) {
    iovec parts[2] = {{const_cast<char*>(body.data()), body.size()},
                      {const_cast<char*>(end.data()), end.size()}};
    msghdr message{};
    message.msg_iov = body.empty() ? parts + 1 : parts;
    message.msg_iovlen = body.empty() ? 1 : 2;
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw platform::ErrnoError("send");
    auto sent = static_cast<std::size_t>(n);
    const std::size_t from_body = std::min(sent, body.size());
    body.remove_prefix(from_body);
    end.remove_prefix(sent - from_body);
  }
}

// Waits for bytes (no time-out) and tells how many have arrived, so a read buffer is never larger than
// what it gets. Throws when the peer closed the connection or the wait failed.
std::size_t WaitForBytes(int fd) {
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) throw platform::ErrnoError("poll");
  }
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) available = 1;  // a close: recv tells
  return std::min(static_cast<std::size_t>(available), kMaxReadChunk);
}

std::size_t Receive(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) throw std::runtime_error("Connection Closed Gracefully.");
    if (errno != EINTR) throw platform::ErrnoError("recv");
  }
}

}  // namespace

ConnectionServer::ConnectionServer(GatewayContext& context, TPDAClient& client, BackOfficeExchange& exchange)
    : context_(context), client_(client), exchange_(exchange) {}

ConnectionServer::~ConnectionServer() {
  Stop();
}

void ConnectionServer::Start(const std::string& address, int port) {
  // Large request buffers come from the system and go back to it when freed. Left to itself the allocator
  // raises this threshold after the first large free and then keeps such memory in the per-thread arenas,
  // whose free tops malloc_trim does not return.
  static std::once_flag allocator;
  std::call_once(allocator, [] { ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold); });
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw platform::ErrnoError("socket");
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
    throw std::invalid_argument("bad address " + address);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listen_fd_, kListenQueue) != 0) {
    const auto error = platform::ErrnoError("bind");
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw error;
  }
  socklen_t length = sizeof local;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw platform::ErrnoError("pipe");
  stopping_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void ConnectionServer::Stop() {
  if (!acceptor_.joinable()) return;
  stopping_ = true;
  const char wake = 1;
  [[maybe_unused]] auto written = ::write(wake_pipe_[1], &wake, 1);
  acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto& c : connections_) {
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    connections.swap(connections_);
  }
  for (auto& c : connections) c->thread.join();
  // Only now: a connection thread writes to the pipe as it ends.
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  wake_pipe_[0] = wake_pipe_[1] = -1;
}

void ConnectionServer::AcceptLoop() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  while (!stopping_) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) {
      // A connection ended (its thread and stack go now, not at the next accept) or the server stops.
      char drain[64];
      while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
      }
      if (stopping_) break;
      ReapFinished();
      continue;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ReapFinished();
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->peer_address = PeerAddressOf(peer);
    Connection& c = *connection;
    std::lock_guard lock(connections_mutex_);
    connections_.push_back(std::move(connection));
    c.thread = std::thread([this, &c] { Run(c); });
  }
}

void ConnectionServer::ReapFinished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : finished) c->thread.join();
}

std::size_t ConnectionServer::RecordCount() {
  std::lock_guard lock(request_lock_);
  return records_.size();
}

void ConnectionServer::Run(Connection& c) {
  try {
    Connect(c);
    while (!stopping_ && ServeOne(c)) {
    }
  } catch (const std::exception& error) {
    if (!stopping_) LogFailure(c, error.what());
  }
  if (c.record) Disconnect(c);
  {
    std::lock_guard lock(connections_mutex_);
    ::close(c.fd);
    c.fd = -1;
  }
  c.framer = RequestFramer();
  Count(c);
  ReleaseMemory(c);
  c.done = true;
  const char wake = 0;
  [[maybe_unused]] auto written = ::write(wake_pipe_[1], &wake, 1);
}

void ConnectionServer::Connect(Connection& c) {
  std::lock_guard lock(request_lock_);
  const auto now = std::chrono::system_clock::now();
  const std::string address = c.peer_address.substr(0, kMaxAddress);
  auto it = std::ranges::find(records_, address, [](const auto& r) { return r->peer_address; });
  if (it != records_.end()) {
    ConnectionRecord& r = **it;
    r.connect_time = r.last_activity = now;
    r.peer_thread = std::this_thread::get_id();
    c.record = &r;
    context_.events->ConnectionRowActive(r.row_index, true);
    return;
  }
  auto record = std::make_unique<ConnectionRecord>(
      ConnectionRecord{address, now, now, std::this_thread::get_id(), static_cast<int>(records_.size())});
  c.record = record.get();
  records_.push_back(std::move(record));
  context_.events->ConnectionRowAdded(c.record->row_index, address);
}

void ConnectionServer::Disconnect(Connection& c) {
  std::lock_guard lock(request_lock_);
  context_.events->ConnectionRowActive(c.record->row_index, false);
  c.record = nullptr;
}

// Under request_lock_: a record shared by two connections from one address changes only under the lock.
void ConnectionServer::NoteActivity(Connection& c) {
  c.record->last_activity = std::chrono::system_clock::now();
  c.record->peer_address = c.peer_address.substr(0, kMaxAddress);
}

bool ConnectionServer::ServeOne(Connection& c) {
  std::string log_line = TimeMs() + "," + c.peer_address;
  ReadRequest(c);
  RequestFramer& framer = c.framer;
  const TextMode mode = framer.Mode();
  const PreparedRequest request =
      PrepareRequest(framer.Take(), mode, c.peer_address, context_.settings.old_version);
  Count(c);
  log_line += request.log_part;
  if (request.disconnect) return false;

  std::string reply, raw;
  if (request.resume) {
    std::lock_guard lock(request_lock_);  // the lookup selects a device in the registry
    NoteActivity(c);
    const std::string last = context_.devices ? context_.devices->LastReply(*request.uid) : std::string();
    reply = last.substr(std::min(request.resume_from, last.size()));
    context_.events->MemoLine(GatewayEvents::Memo::kUpper,
                              *request.uid + Gbk(",续传,") + std::to_string(request.resume_from));
  } else {
    Exchange(c, request, mode, log_line, reply, raw);
  }

  if (!raw.empty()) {
    SendAll(c.fd, raw);
  } else if (!reply.empty()) {
    if (mode == TextMode::kAnsi) {
      SendAll(c.fd, reply, "\r\n");
    } else {
      SendAll(c.fd, AnsiToUtf16(reply), std::string_view("\0\0\r\n", 4));
    }
  }
  ReleaseMemory(c);
  return !request.close_after;
}

void ConnectionServer::ReadRequest(Connection& c) {
  // A request that arrived with the previous one is served before anything more is read.
  auto state = c.framer.Feed({});
  char small[kSmallRead];
  bool last_read_full = false;
  while (state != RequestFramer::State::kComplete) {
    if (state == RequestFramer::State::kTooLarge)
      throw std::runtime_error("request over 4 MiB without </pivorad>");
    // Requests are small: one read into a small buffer serves them. When it comes back full, the next read
    // asks how much has arrived and takes that.
    const std::size_t size = last_read_full ? WaitForBytes(c.fd) : kSmallRead;
    // The bytes are counted before they are read, so all connections together never pass the limit.
    if (unfinished_.fetch_add(size) + size > unfinished_limit_) {
      unfinished_ -= size;
      throw std::runtime_error("unfinished requests of all connections over " +
                               std::to_string(unfinished_limit_ >> 20) + " MiB: connection closed");
    }
    std::string large;
    char* buffer = small;
    if (size > kSmallRead) {
      large.resize(size);
      buffer = large.data();
    }
    std::size_t n = 0;
    try {
      n = Receive(c.fd, buffer, size);
    } catch (...) {
      unfinished_ -= size;
      throw;
    }
    last_read_full = n == size;
    state = c.framer.Feed(std::string_view(buffer, n));
    unfinished_ -= size;
    Count(c);
  }
}

void ConnectionServer::Count(Connection& c) {
  const std::size_t now = c.framer.Size();
  c.peak = std::max(c.peak, now);
  if (now >= c.counted) {
    unfinished_ += now - c.counted;
  } else {
    unfinished_ -= c.counted - now;
  }
  c.counted = now;
}

// A large request leaves free memory scattered over the allocator's arenas; give it back.
void ConnectionServer::ReleaseMemory(Connection& c) {
  if (c.peak < kTrimAfterBytes) return;
  c.peak = c.framer.Size();
  ::malloc_trim(0);
}

void ConnectionServer::Exchange(Connection& c, const PreparedRequest& request, TextMode mode,
                                std::string& log_line, std::string& reply, std::string& raw) {
  try {
    std::lock_guard lock(request_lock_);
    NoteActivity(c);
    reply = exchange_.ExchangeWithBackOffice(request.text, request.peer_address, mode, log_line);
    if (request.uid && context_.devices) context_.devices->StoreLastReply(*request.uid, reply);
    raw = std::move(client_.RawReply());
    client_.RawReply().clear();
    if (!raw.empty()) reply.clear();
  } catch (...) {
    FlushLogLine(log_line);
    throw;
  }
  FlushLogLine(log_line);
}

void ConnectionServer::FlushLogLine(std::string& log_line) {
  if (context_.events->ShowLog() && log_line.find("legal") == std::string::npos) {
    context_.events->MemoLine(GatewayEvents::Memo::kUpper, log_line);
  }
  context_.log->WriteLog(log_line);
  log_line.clear();
}

void ConnectionServer::LogFailure(const Connection& c, const std::string& error) {
  const std::string line = LongTime() + "," + c.peer_address + ", " + error;
  context_.log->WriteLog(line);
  if (context_.events->ShowLog()) context_.events->MemoLine(GatewayEvents::Memo::kLower, line);
}

}  // namespace gateway
