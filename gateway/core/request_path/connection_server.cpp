#include "gateway/core/request_path/connection_server.h"

#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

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
// After a request, a reply file or a reply this large the allocator gives its free memory back to the system.
constexpr std::size_t kTrimAfterBytes = 1u << 20;
constexpr int kMmapThreshold = 128 * 1024;
constexpr int kArenas = 8;
constexpr std::size_t kMaxAddress = 20;

// A failed socket call, for the log (GBK): what failed in the operator's words, the system's own after it.
std::runtime_error SocketError(const char* utf8_what, const char* call) {
  return std::runtime_error(Gbk(std::string(utf8_what) + "（") + platform::ErrnoError(call).what() +
                            Gbk("）"));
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
    if (n <= 0) throw SocketError("发送失败", "send");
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
    if (errno != EINTR) throw SocketError("等待数据失败", "poll");
  }
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) available = 1;  // a close: recv tells
  return std::min(static_cast<std::size_t>(available), kMaxReadChunk);
}

std::size_t Receive(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) throw std::runtime_error(Gbk("连接已由对方关闭。"));
    if (errno != EINTR) throw SocketError("接收失败", "recv");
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
  // whose free tops malloc_trim does not return. And left to itself it gives each new connection thread an
  // arena of its own (up to eight per core), each of which keeps pages of its own after a trim; requests
  // take their turns under the request lock, so a few arenas serve them all.
  static std::once_flag allocator;
  std::call_once(allocator, [] {
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    ::mallopt(M_ARENA_MAX, kArenas);
  });
  Stop();
  platform::TcpServer::Options options;
  options.address = address;
  options.port = static_cast<std::uint16_t>(port);
  options.backlog = kListenQueue;
  server_ = std::make_unique<platform::TcpServer>(
      options, [this](int fd, const std::string& peer) { Serve(fd, peer); },
      [this](const std::string& line) { LogServer(line); });
  if (const std::error_code error = server_->Start()) {
    server_.reset();
    // The text of a start failure (UTF-8); the system's own words stay behind it.
    if (error == std::errc::invalid_argument) throw std::invalid_argument("监听地址无效: " + address);
    if (error == std::errc::address_in_use) {
      throw std::runtime_error("端口 " + std::to_string(port) +
                               " 已被其他程序占用（bind: " + error.message() + "）");
    }
    throw std::runtime_error("不能在端口 " + std::to_string(port) + " 上监听（bind: " + error.message() +
                             "）");
  }
}

void ConnectionServer::Stop() {
  if (server_) server_->Stop();
}

bool ConnectionServer::Stopping() const {
  return server_->Stopping();
}

std::size_t ConnectionServer::RecordCount() {
  std::lock_guard lock(request_lock_);
  return records_.size();
}

void ConnectionServer::Serve(int fd, const std::string& peer_address) {
  Connection c;
  c.fd = fd;
  c.peer_address = peer_address;
  try {
    Connect(c);
    while (!Stopping() && ServeOne(c)) {
    }
  } catch (const std::exception& error) {
    if (!Stopping()) LogFailure(c, error.what());
  }
  if (c.record) Disconnect(c);
  c.framer = RequestFramer();
  Count(c);
  ReleaseMemory(c);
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

  // The reply is shared with the device's last reply in the registry, which keeps it for a resume.
  std::shared_ptr<const std::string> sent;
  std::string_view reply;
  std::string raw;
  if (request.resume) {
    std::lock_guard lock(request_lock_);  // the lookup selects a device in the registry
    NoteActivity(c);
    if (context_.devices) sent = context_.devices->LastReply(*request.uid);
    if (sent) reply = std::string_view(*sent).substr(std::min(request.resume_from, sent->size()));
    context_.events->MemoLine(GatewayEvents::Memo::kUpper,
                              *request.uid + Gbk(",续传,") + std::to_string(request.resume_from));
  } else {
    Exchange(c, request, mode, log_line, sent, raw);
    if (sent) reply = *sent;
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
      throw std::runtime_error(Gbk("请求超过 4 MiB 仍无 </pivorad>，连接已关闭"));
    // Requests are small: one read into a small buffer serves them. When it comes back full, the next read
    // asks how much has arrived and takes that.
    const std::size_t size = last_read_full ? WaitForBytes(c.fd) : kSmallRead;
    // The bytes are counted before they are read, so all connections together never pass the limit.
    if (unfinished_.fetch_add(size) + size > unfinished_limit_) {
      unfinished_ -= size;
      throw std::runtime_error(Gbk("所有连接未完成的请求超过 ") + std::to_string(unfinished_limit_ >> 20) +
                               Gbk(" MiB，连接已关闭"));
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

// A large request, reply file or reply leaves free memory scattered over the allocator's arenas; give it
// back.
void ConnectionServer::ReleaseMemory(Connection& c) {
  if (c.peak < kTrimAfterBytes) return;
  c.peak = c.framer.Size();
  ::malloc_trim(0);
}

void ConnectionServer::Exchange(Connection& c, const PreparedRequest& request, TextMode mode,
                                std::string& log_line, std::shared_ptr<const std::string>& reply,
                                std::string& raw) {
  try {
    std::lock_guard lock(request_lock_);
    NoteActivity(c);
    reply = std::make_shared<const std::string>(
        exchange_.ExchangeWithBackOffice(request.text, request.peer_address, mode, log_line));
    if (request.uid && context_.devices) context_.devices->StoreLastReply(*request.uid, reply);
    raw = std::move(client_.RawReply());
    client_.RawReply().clear();
    c.peak = std::max({c.peak, exchange_.LastReplyFileBytes(), reply->size()});
    if (!raw.empty()) reply.reset();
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
  LogServer(c.peer_address + ", " + error);
}

// A serving error, or the listener's own line (descriptors running out).
void ConnectionServer::LogServer(const std::string& text) {
  const std::string line = LongTime() + "," + text;
  context_.log->WriteLog(line);
  if (context_.events->ShowLog()) context_.events->MemoLine(GatewayEvents::Memo::kLower, line);
}

}  // namespace gateway
