// MsgServ: the text-message server other manager stations use to nudge a terminal (TCP port 6701, from
// start-up to exit). Wire format: one GBK text line per message, ended by LF (a CR before it is dropped).
// Every connection, line and idle time is bounded; a bad line is logged and ends its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/tcp_server.h"

namespace termmanager {

inline constexpr std::uint16_t kMsgServPort = 6701;

class MsgServ {
 public:
  struct Options {
    std::string address = "0.0.0.0";
    std::uint16_t port = kMsgServPort;  // 0: any free port (tests)
    std::size_t max_line = 1024;
    std::size_t max_connections = 16;
    std::chrono::milliseconds idle{30000};
  };
  // `on_message`(from, text) and `log` (one line per refusal or error) run on the connections' threads,
  // one call at a time.
  MsgServ(Options options, std::function<void(const std::string& from, const std::string& text)> on_message,
          std::function<void(const std::string&)> log);
  ~MsgServ();  // Stop()
  MsgServ(const MsgServ&) = delete;
  MsgServ& operator=(const MsgServ&) = delete;

  // False (logged) when the port cannot be bound, e.g. because another program holds it.
  bool Start();
  void Stop();
  std::uint16_t port() const { return server_ ? server_->Port() : 0; }

 private:
  void Serve(int fd, const std::string& from);
  void Message(const std::string& from, const std::string& text);
  void Log(const std::string& line);

  Options options_;
  std::function<void(const std::string&, const std::string&)> on_message_;
  std::function<void(const std::string&)> log_;
  std::mutex calls_mutex_;  // the callbacks see one call at a time, as from a single thread
  std::unique_ptr<platform::TcpServer> server_;
};

// Default options, moved by TERMMANAGER_MSG_ADDRESS and TERMMANAGER_MSG_PORT when they are set.
MsgServ::Options MsgServOptionsFromEnvironment();

// The terminal a nudge names: the first three characters of the text as a number; 0 when they are none.
int NudgedTerminal(std::string_view text);

}  // namespace termmanager
