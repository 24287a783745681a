// GatewayProgram: the gateway from program start to its orderly stop, without a window. It makes the
// folders, reads the command line and the settings, loads the device registry, switches on the UDP lookup
// and the request path (GatewayCore), and reports what the main window shows through GatewayEvents.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/program/device_lookup.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/program/sibling_program.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/gateway_core.h"
#include "platform/winmsg.h"

namespace gateway {

// The executable's name, under which it reports a failed start.
inline constexpr const char* kProgramName = "Orvane";

struct ProgramOptions {
  std::string listen_address = "0.0.0.0";                // both servers
  std::optional<int> port;                               // instead of the edition's port (0: any free port)
  std::vector<std::string> local_addresses_for_testing;  // instead of the machine's addresses
  bool stop_on_signals = false;                          // SIGTERM and SIGINT stop the gateway like WM_CLOSE

  // What the executable runs with: SIGTERM and SIGINT stop it like WM_CLOSE, and for tests and the demo
  // ORVANE_LISTEN_ADDRESS binds both servers to that address instead of every interface and ORVANE_PORT
  // replaces the edition's port (0: any free port).
  static ProgramOptions ForExecutable();
};

// A failed start. what() (UTF-8) is what the window and the daily log get: "启动失败。", a line feed and
// the error. Nothing of the start is left running by then.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GatewayProgram {
 public:
  // `args`: the command-line arguments after the program name (back-office handle, watchdog handle).
  GatewayProgram(std::filesystem::path program_folder, std::vector<std::string> args, GatewayEvents& events,
                 ProgramOptions options = {});
  ~GatewayProgram();
  GatewayProgram(const GatewayProgram&) = delete;
  GatewayProgram& operator=(const GatewayProgram&) = delete;

  // Window creation and show: everything up to the servers listening. Throws StartupError, once the
  // failure is in the daily log (when there is one yet) and what had started is stopped.
  void Start();
  // The orderly stop's work: timer and TCP server off (the window pauses and logs around it).
  void StopServers();
  void LogClosing(const std::string& utf8_text);  // "yyyy-mm-dd hh:nn:ss" + text to the daily log

  // Texts for the window (GBK).
  std::string Caption() const;
  platform::Hwnd BackOfficeHandle() const { return back_office_; }
  platform::Hwnd WatchdogHandle() const { return watchdog_; }
  platform::Hwnd WindowHandle() const;
  int Port() const;
  int LookupPort() const { return lookup_ ? lookup_->Port() : 0; }

  // The settings window closed with OK: reload the registry and the settings read at every use, under the
  // request lock. False (nothing done) while the lock is busy; the caller tries again later.
  bool TryReloadAfterSettings();
  // Once a second: a settings file changed by hand since it was last read gives the keys read at every use
  // their new values (under the request lock; tried again next second while the lock is busy), and a
  // program folder that changed is looked into for Harbelt.exe.
  void RefreshIfChanged();

  // Sibling programs of the program folder.
  bool OnlineShopPresent() const;
  // Starts qenSETUP.bin (with "Setup" when asked); the system error number on failure, 0 on success.
  int StartOnlineShop(bool setup) const;

  // Daily logs for the log menu: today's, yesterday's, and yesterday's debug log.
  std::filesystem::path DailyLogFile(int days_ago) const;
  std::filesystem::path DebugLogFile(int days_ago) const;

  const std::filesystem::path& Folder() const { return folder_; }
  GatewayContext& Context() { return context_; }
  TMobileMgr& Registry() { return *registry_; }
  GatewayCore* Core() { return core_.get(); }
  DailyLog& Log() { return *log_; }
  // WM_CLOSE (or SIGTERM, SIGINT when asked for): called once on the receive thread; set before Start.
  void SetCloseHandler(std::function<void()> handler);

 private:
  void MakeFolders();
  void ReadCommandLine();
  void ReadSettings();
  void ShowVersion();
  void StartLookup();
  void AddLocalAddresses();
  void StartSiblingLoader();
  void Memo2(const std::string& gbk_line);

  std::filesystem::path folder_;
  std::vector<std::string> args_;
  GatewayEvents& events_;
  ProgramOptions options_;
  GatewayContext context_;
  platform::Hwnd back_office_ = 0;
  platform::Hwnd watchdog_ = 0;
  std::unique_ptr<DailyLog> log_;
  std::unique_ptr<TMobileMgr> registry_;
  std::unique_ptr<MenuTables> menu_;  // dish catalogue and lookup lists
  std::unique_ptr<SiblingProgram> harbelt_;
  std::unique_ptr<DeviceLookup> lookup_;
  std::unique_ptr<GatewayCore> core_;
  std::filesystem::file_time_type settings_time_{};  // of the settings file last read
  std::function<void()> close_handler_;
};

// The machine's IPv4 addresses other than loopback.
std::vector<std::string> LocalIpv4Addresses();

}  // namespace gateway
