// Device lookup over UDP: a datagram names a registered device ("...:name:..."); the answer, broadcast on
// the sender's /24 subnet to port 17992, carries that device's identifier.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/core/request_path/gateway_context.h"
#include "platform/poll_thread.h"

namespace gateway {

class TMobileMgr;

// The answer to `datagram`, or nullopt when it names no registered device (`uid_of_name` gives "" then).
std::optional<std::string> LookupAnswer(std::string_view datagram,
                                        const std::function<std::string(std::string_view)>& uid_of_name);
// 192.168.1.23 -> 192.168.1.255, whatever the subnet mask.
std::string SubnetBroadcast(std::string_view sender);

class DeviceLookup {
 public:
  static constexpr int kAnswerPort = 17992;

  struct Options {
    std::string bind_address = "0.0.0.0";
    int port = 7990;  // 0: any free port (tests)
    int answer_port = kAnswerPort;
    std::function<std::string(std::string_view sender)> answer_address = SubnetBroadcast;
  };

  DeviceLookup(const TMobileMgr& registry, GatewayEvents& events, Options options);
  ~DeviceLookup();
  DeviceLookup(const DeviceLookup&) = delete;
  DeviceLookup& operator=(const DeviceLookup&) = delete;

  // Binds and starts the listener thread. Throws std::system_error when the port cannot be bound.
  void Start();
  void Stop();
  int Port() const { return port_; }
  int ReceiveBufferSize() const;

 private:
  void ReceiveOne();
  void Serve(std::string_view text, const std::string& sender);

  const TMobileMgr& registry_;
  GatewayEvents& events_;
  Options options_;
  int fd_ = -1;
  int port_ = 0;
  platform::PollThread thread_;
};

}  // namespace gateway
