// The handheld connection server: one thread per TCP connection, one request at a time per connection, every
// request exchange of every connection serialised under the request lock (the lock of the connection
// registry).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/core/request_path/back_office_exchange.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/request_framer.h"
#include "platform/tcp_server.h"

namespace gateway {

class TPDAClient;

// One per peer address, kept until the program ends.
struct ConnectionRecord {
  std::string peer_address;
  std::chrono::system_clock::time_point connect_time;
  std::chrono::system_clock::time_point last_activity;
  std::thread::id peer_thread;
  int row_index = 0;
};

// Bytes of requests not yet complete, of all connections together.
inline constexpr std::size_t kMaxUnfinishedBytes = 64u << 20;

class ConnectionServer {
 public:
  ConnectionServer(GatewayContext& context, TPDAClient& client, BackOfficeExchange& exchange);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Listens on `address` (e.g. "0.0.0.0", "127.0.0.1"), `port` (0: any free port). Throws std::system_error
  // (std::invalid_argument for an address that is none).
  void Start(const std::string& address, int port);
  // Closes the listener and every connection, then joins their threads.
  void Stop();
  int Port() const { return server_ ? server_->Port() : 0; }
  // The request lock: every exchange, the online-order relay and the registry changes take it.
  std::mutex& RequestLock() { return request_lock_; }
  std::size_t RecordCount();
  // A connection whose next bytes would take the unfinished bytes of all connections past `bytes` is
  // closed (and logged). Set before Start.
  void SetUnfinishedLimit(std::size_t bytes) { unfinished_limit_ = bytes; }
  std::size_t UnfinishedBytes() const { return unfinished_; }

 private:
  // What the serving thread keeps for its connection.
  struct Connection {
    int fd = -1;
    std::string peer_address;
    ConnectionRecord* record = nullptr;
    RequestFramer framer;     // holds bytes a handheld sent ahead of its next request
    std::size_t counted = 0;  // of the framer's bytes, those in unfinished_
    std::size_t peak = 0;     // the most the framer, a reply file or a reply held since the last trim
  };

  void Serve(int fd, const std::string& peer_address);
  bool Stopping() const;
  void Connect(Connection& c);
  void Disconnect(Connection& c);
  void NoteActivity(Connection& c);
  bool ServeOne(Connection& c);  // false: leave the loop
  void ReadRequest(Connection& c);
  void Count(Connection& c);  // brings unfinished_ in line with what c's framer holds
  void ReleaseMemory(Connection& c);
  void Exchange(Connection& c, const struct PreparedRequest& request, TextMode mode, std::string& log_line,
                std::shared_ptr<const std::string>& reply, std::string& raw);
  void FlushLogLine(std::string& log_line);
  void LogFailure(const Connection& c, const std::string& error);
  void LogServer(const std::string& text);

  GatewayContext& context_;
  TPDAClient& client_;
  BackOfficeExchange& exchange_;
  std::mutex request_lock_;
  std::vector<std::unique_ptr<ConnectionRecord>> records_;  // guarded by request_lock_

  std::unique_ptr<platform::TcpServer> server_;
  std::size_t unfinished_limit_ = kMaxUnfinishedBytes;
  std::atomic<std::size_t> unfinished_{0};
};

}  // namespace gateway
