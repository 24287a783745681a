// What the gateway's load drivers share: a gateway core on loopback, raw client sockets, and a stand-in
// for the window that takes the memo lines a few times a second.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "gateway/core/request_path/gateway_core.h"
#include "gateway/core/request_path/memo_batcher.h"

namespace bench {

// A gateway core on a free loopback port, without its once-a-second timer.
inline gateway::GatewayCoreOptions LoopbackCoreOptions() {
  gateway::GatewayCoreOptions options;
  options.listen_address = "127.0.0.1";
  options.port = 0;
  options.run_timer = false;
  return options;
}

// A connection to `port` on loopback; -1 when refused.
inline int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listening socket on a free loopback port; `port` gets the port.
inline int ListenOnLoopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 64);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

// Sends all it can; false once the peer closed the connection.
inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The window's side of the memo lines: a thread that takes them four times a second and notes how old the
// oldest upper line of each batch is (its time stamp "hh:nn:ss.zzz" opens the line).
class WindowStandIn final : public gateway::GatewayEvents {
 public:
  WindowStandIn() : thread_([this] { Run(); }) {}
  ~WindowStandIn() override {
    stop_ = true;
    thread_.join();
  }
  void MemoLine(Memo memo, const std::string& line) override { batcher_.Add(memo, line); }
  void ConnectionRowAdded(int, const std::string&) override {}
  void ConnectionRowActive(int, bool) override {}
  void ClockText(const std::string&) override {}
  bool ShowLog() const override { return true; }
  void EndProgram() override {}
  double MaxLagMs() const { return max_lag_ms_; }
  std::size_t Lines() const { return lines_; }  // upper memo lines taken
  void Reset() {
    max_lag_ms_ = 0;
    lines_ = 0;
  }

 private:
  static double MsOfDay(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&s, &local);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000.0 + static_cast<double>(ms);
  }
  void Run() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      batcher_.Take(Memo::kLower);
      const auto lines = batcher_.Take(Memo::kUpper);
      const double now = MsOfDay(std::chrono::system_clock::now());
      for (const std::string& line : lines) {
        int h = 0, m = 0, s = 0, ms = 0;
        if (std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) continue;
        max_lag_ms_ = std::max(max_lag_ms_.load(), now - (((h * 60 + m) * 60 + s) * 1000.0 + ms));
        break;  // the oldest line of the batch is enough
      }
      lines_ += lines.size();
    }
  }
  gateway::MemoBatcher batcher_{3000};
  std::atomic<bool> stop_{false};
  std::atomic<double> max_lag_ms_{0};
  std::atomic<std::size_t> lines_{0};
  std::thread thread_;
};

}  // namespace bench
