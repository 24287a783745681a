// A TCP server: a listener, an accept loop and one thread per connection that runs the user's handler on
// the connected descriptor. Each user gives its own limits. When the process runs short of descriptors
// the server hands back a reserve it holds, logs once and accepts nothing more until a connection ends, so
// the rest of the program (windows, logs, exchange files) always finds descriptors to work with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

class TcpServer {
 public:
  // What becomes of a connection that would pass `max_connections`.
  enum class OverLimit {
    kClose,  // accepted and closed at once, with a log line
    kWait,   // left in the listen queue until a connection ends
  };
  struct Options {
    std::string address = "0.0.0.0";  // IPv4
    std::uint16_t port = 0;           // 0: any free port
    int backlog = 30;
    std::size_t max_connections = 0;  // 0: no limit but the descriptors
    OverLimit over_limit = OverLimit::kClose;
  };
  // Runs on the connection's own thread; the server closes `fd` once it returns. Stop shuts the socket
  // down, so a read or write the handler waits on ends.
  using Handler = std::function<void(int fd, const std::string& peer_address)>;
  // One line per refusal, shortage or escaped error, from the server's threads (without a lock of ours).
  using Log = std::function<void(const std::string& line)>;

  // Descriptors the server holds back while it accepts and hands back when the process runs out.
  static constexpr int kReserveDescriptors = 16;

  TcpServer(Options options, Handler handler, Log log);
  ~TcpServer();  // Stop()
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens and starts accepting. Returns the error when the address cannot be had (taken, not an IPv4
  // address: std::errc::invalid_argument); throws std::system_error when no descriptor or thread is left.
  // Nothing stays open after a failure.
  std::error_code Start();
  // Closes the listener, shuts every connection down and joins every thread. Safe to call twice; not from
  // a handler.
  void Stop();
  bool Stopping() const { return stopping_; }
  std::uint16_t Port() const { return port_; }
  // Connections whose handler has not returned yet.
  std::size_t Connections() const;

 private:
  struct Connection {
    int fd = -1;  // guarded by connections_mutex_, so Stop never shuts down a number already reused
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void AcceptPending();
  void StartConnection(int fd, const std::string& peer);
  void Serve(Connection& c, const std::string& peer);
  void Reap();
  bool AtLimit() const;
  bool TakeReserve();
  void ReleaseReserve();
  bool HasSpareDescriptor() const;
  void RunShort(const char* what, int error);
  void Wake();
  void Say(const std::string& line);

  Options options_;
  Handler handler_;
  Log log_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd: Stop, and every connection as it ends
  std::vector<int> reserve_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  bool short_ = false;   // out of descriptors (or threads): not accepting until the reserve is back
  bool logged_ = false;  // the shortage has been logged; emptying the listen queue with room resets it
  mutable std::mutex connections_mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::atomic<std::size_t> running_{0};
};

}  // namespace platform
