/*
 * Receives text lines over TCP and hands each one to a callback. Start creates the platform
 * server, which calls Serve for a connection; Serve cuts the byte stream into lines and passes
 * them to Message. Message and Log share one mutex, so the two callbacks never overlap.
 * NudgedTerminal reads the terminal number from the start of such a text.
 */
#include "termmanager/core/msg_serv.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "shared/gbk.h"

namespace termmanager {

// The whole head must be digits: "007x" gives 7, "5ab" gives 0. Three digits at most cannot
// overflow std::stoi.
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
    // The range is tested before the cast, which would turn 70000 into 4464.
    if (value >= 0 && value <= 65535) options.port = static_cast<std::uint16_t>(value);
  }
  return options;
}

MsgServ::MsgServ(Options options, std::function<void(const std::string&, const std::string&)> on_message,
                 std::function<void(const std::string&)> log)
    : options_(std::move(options)), on_message_(std::move(on_message)), log_(std::move(log)) {}

// Connection threads use the callbacks and the mutex, so the server is stopped while these members
// still exist.
MsgServ::~MsgServ() {
  Stop();
}

bool MsgServ::Start() {
  Stop();
  // Dropping the server makes port() return 0 after a failed start.
  const auto fail = [this](const std::string& what) {
    Log("message server " + options_.address + ":" + std::to_string(options_.port) + ": " + what);
    server_.reset();
    return false;
  };
  platform::TcpServer::Options options;
  options.address = options_.address;
  options.port = options_.port;
  options.backlog = 16;
  options.max_connections = options_.max_connections;
  options.over_limit = platform::TcpServer::OverLimit::kClose;
  server_ = std::make_unique<platform::TcpServer>(
      options, [this](int fd, const std::string& from) { Serve(fd, from); },
      [this](const std::string& line) { Log("message server: " + line); });
  try {
    if (const std::error_code error = server_->Start()) {
      return fail(error == std::errc::invalid_argument ? "not an address" : error.message());
    }
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  }
  return true;
}

// The server object is kept, so a second call or a later Start finds it in a valid state.
void MsgServ::Stop() {
  if (server_) server_->Stop();
}

// One connection: lines until the peer closes, a line is too long, or it stays silent for the idle time.
void MsgServ::Serve(int fd, const std::string& from) {
  using Clock = std::chrono::steady_clock;
  std::string pending;
  Clock::time_point last = Clock::now();
  for (;;) {
    // Rounded up, so a rest under a millisecond still waits instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(last + options_.idle - Clock::now());
    if (left.count() <= 0) return Log("message server: " + from + ": idle, closed");
    pollfd p{fd, POLLIN, 0};
    // The cap keeps the value within int; with a longer idle time poll just returns early and the
    // loop works out the rest again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed by the peer, or by Stop
    // Any received byte restarts the idle time, even without a full line.
    last = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(n));
    // One read may bring several lines or part of one. The unfinished tail stays in pending for
    // the next read, and is discarded if the connection ends first.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > options_.max_line)
        return Log("message server: " + from + ": line of " + std::to_string(line.size()) + " bytes refused");
      Message(from, line);
    }
    // Catches a peer that never sends LF: with the default limit pending cannot grow past 1024 +
    // 2048 bytes.
    if (pending.size() > options_.max_line)
      return Log("message server: " + from + ": line longer than " + std::to_string(options_.max_line) +
                 " bytes refused");
  }
}

// The lock is held during the callback, so a callback must not lead back to Message or Log on its
// own thread, as a failing Start would: std::mutex is not recursive.
void MsgServ::Message(const std::string& from, const std::string& text) {
  std::lock_guard lock(calls_mutex_);
  if (on_message_) on_message_(from, text);
}

void MsgServ::Log(const std::string& line) {
  std::lock_guard lock(calls_mutex_);
  if (log_) log_(line);
}

}  // namespace termmanager
