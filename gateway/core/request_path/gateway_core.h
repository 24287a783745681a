// GatewayCore: the request path as one runnable object without any window. It owns the protocol object,
// the back-office exchange with its message window and receive thread, the one-second tick and the
// handheld connection server. The Qt window and the tests drive the same object.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/core/request_path/back_office_exchange.h"
#include "gateway/core/request_path/connection_server.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/pda_client.h"
#include "platform/clock.h"
#include "platform/winmsg.h"
#include "shared/device_program.h"

namespace gateway {

struct GatewayCoreOptions {
  std::string listen_address = "0.0.0.0";
  int port = -1;                   // -1: the settings' TCP port; 0: any free port
  platform::Hwnd back_office = 0;  // command-line argument 1
  platform::Hwnd watchdog = 0;     // command-line argument 2
  platform::Hwnd window = 0;       // our window's handle; 0: any free one
  std::string title;               // UTF-8 caption claimed for others to find the window by; empty: none
  bool stop_on_signals = false;    // SIGTERM and SIGINT call the close handler like WM_CLOSE
  // Folders below the program folder the gateway writes files whole into: the start clears the temporary
  // files a killed copy left there.
  std::vector<std::string> written_folders;
  bool run_timer = true;  // run the one-second tick on a thread of its own
  WaitLimits limits;
  platform::Clock* clock = nullptr;  // the exchange waits and the tick; platform::RealClock() when null
  CommandTables commands;            // the program's tables unless a test gives its own
};

class GatewayCore {
 public:
  // Fills context.log and context.events with defaults of its own when they are null.
  GatewayCore(GatewayContext& context, GatewayCoreOptions options = {});
  ~GatewayCore();
  GatewayCore(const GatewayCore&) = delete;
  GatewayCore& operator=(const GatewayCore&) = delete;

  // Binds the message window, posts BO_HELLO to a known back office, starts the tick and the server.
  void Start();
  // Ends every wait, stops the server and the threads. Safe to call twice.
  void Stop();

  int Port() const { return server_.Port(); }
  platform::Hwnd WindowHandle() const { return program_ ? program_->Window() : 0; }
  TPDAClient& Client() { return client_; }
  BackOfficeExchange& Exchange() { return exchange_; }
  ConnectionServer& Server() { return server_; }
  // WM_CLOSE to our window, SIGTERM or SIGINT (when asked for): the orderly stop begins. Called once on the
  // receive thread, which must not call Stop; set before Start.
  void SetCloseHandler(std::function<void()> handler) { close_handler_ = std::move(handler); }
  // Called on the timer thread after every tick; set before Start.
  void SetTickHandler(std::function<void()> handler) { tick_handler_ = std::move(handler); }
  // One tick of the timer (clock, fatal flag, watchdog, online-order relay).
  void Tick() { exchange_.Tick(server_.RequestLock()); }

 private:
  void TimerLoop();

  // Declared first: the constructor fills the context with them before anything else is built.
  std::unique_ptr<DailyLog> own_log_;
  NullGatewayEvents null_events_;
  GatewayContext& context_;
  GatewayCoreOptions options_;
  platform::Clock& clock_;
  TPDAClient client_;
  BackOfficeExchange exchange_;
  ConnectionServer server_;
  std::unique_ptr<shared::DeviceProgram> program_;  // our window and its receive thread
  std::function<void()> close_handler_;
  std::function<void()> tick_handler_;
  std::thread timer_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace gateway
