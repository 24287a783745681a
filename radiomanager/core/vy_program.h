// VyProgram: VY from its start to its orderly stop, without a window. Its start reads VY.ini, makes
// TXT\SWAP, takes over from a copy already running, loads and starts the device library, asks each base
// station for its version and loads the configuration tables; Run then greets the back office and starts
// the packet link. The dialog is built on it and shows what it reports through VyEvents.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/winmsg.h"
#include "radiomanager/core/config_tables.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/download_transfer.h"
#include "radiomanager/core/link_test.h"
#include "radiomanager/core/packet_link.h"
#include "radiomanager/core/radio_device.h"
#include "radiomanager/core/short_message_queue.h"
#include "radiomanager/core/vy_settings.h"
#include "shared/daily_log.h"
#include "shared/device_program.h"

namespace radiomanager {

namespace fs = std::filesystem;

// Messages to the dialog besides the back office's.
inline constexpr std::uint32_t WM_VY_RESTORE = 0x40C;        // WM_USER + 12
inline constexpr std::uint32_t WM_VY_DOWNLOAD_PAGE = 0x522;  // from the download page's model list
inline constexpr const char* kTakeoverName = "__VY_MUTEXT";
inline constexpr const char* kVersionLabel = "VY512_KELD0401";
// VY's daily log in log/ below the program folder (GBK): dropped input and failed exchanges.
inline constexpr const char* kDailyLogPattern = "VY%Y%m%d.log";

// What the core reports to the dialog; called on worker threads. Until a dialog is there, nobody hears.
class VyEvents {
 public:
  virtual ~VyEvents() = default;
  virtual void TerminalRowChanged(int) {}
  virtual void ShowRequested() {}          // BO_SHOW: as a double click on the tray icon
  virtual void LoginAnswered() {}          // BO_LOGIN
  virtual void RestoreRequested() {}       // 0x40C
  virtual void DownloadPageRequested() {}  // 0x522
  virtual void CloseRequested() {}         // WM_CLOSE, SIGTERM, SIGINT, a newer copy
  virtual void Notice(const std::string&) {}
  // A line of 基站.TXT whose first character names no station 1..8 was left out (its text).
  virtual void StationSkipped(const std::string&) {}
  // A download run's and the link test's messages to their pages (0x409..0x411; 0x402, 0x407).
  virtual void DownloadMessage(std::uint32_t, std::int64_t, std::int64_t) {}
  virtual void LinkTestMessage(std::uint32_t, std::int64_t, std::int64_t) {}
};

struct VyProgramOptions {
  platform::Clock* clock = nullptr;  // nullptr: the real clock
  std::chrono::milliseconds takeover_wait{1000};
  std::chrono::milliseconds thread_start_pause = kThreadStartPause;
};

class VyProgram {
 public:
  enum class LoginAnswer { kNone, kAccepted, kRefused };

  // `args`: the command line after the program name; the first is the back office's window.
  VyProgram(fs::path program_folder, std::vector<std::string> args, VyProgramOptions options = {});
  ~VyProgram();
  VyProgram(const VyProgram&) = delete;
  VyProgram& operator=(const VyProgram&) = delete;

  // The dialog's, before Start; it must outlive Stop.
  void SetEvents(VyEvents& events) { events_ = &events; }

  enum class StartResult { kRunning, kSecondStartEnds, kFailed };
  // Settings, folders, the first version line, the old debug files, the second-start rule, the window,
  // the device library, stations and their versions, the station and terminal tables. kSecondStartEnds:
  // a copy started after this one runs in its place, and this one ends. kFailed: the program folder
  // cannot be written, the window cannot be made, or the device library does not load or start;
  // `failure` (UTF-8) says which and why, as the daily log does, and everything started is stopped.
  StartResult Start(std::string* failure);
  // Beacon on, BO_HELLO, the packet link's threads. After a Start that gave kRunning.
  void Run();
  // Wakes and joins every thread; removes the window. Safe to call twice.
  void Stop();

  VySettings& settings() { return settings_; }
  DeviceSdk* sdk() { return sdk_.get(); }
  TerminalTable& terminals() { return terminals_; }
  const std::vector<StationInfo>& stations() const { return stations_; }
  std::vector<std::uint8_t> station_ids() const { return station_ids_; }
  const std::string& version_text() const { return version_text_; }  // UTF-8
  const fs::path& exchange_folder() const { return exchange_; }
  platform::Hwnd Window() const { return program_.Window(); }
  platform::Hwnd BackOffice() const { return program_.BackOffice(); }
  platform::Event& tables_ready() { return tables_ready_; }
  ShortMessageQueue* messages() { return messages_.get(); }
  // The download sender and the link test exist once the device library is started.
  RadioDevice* radio() { return radio_.get(); }
  DownloadTransfer* download() { return download_.get(); }
  LinkTest* link_test() { return link_test_.get(); }

  // Manager login: writes DL.TXT and posts BO_LOGIN. False when the fields are too long.
  bool SubmitLogin(const std::string& user_gbk, const std::string& password_gbk);
  // The back office's BO_LOGIN: only an answer to the pending login counts, and DL.TXT still holding our
  // own line is no answer.
  LoginAnswer TakeLoginAnswer();
  void CancelLogin();
  bool LoginPending() const { return login_pending_; }

 private:
  void Prepare();
  // The folders VY writes to (made where missing); the first that cannot be written, with the reason.
  std::optional<std::string> UnwritableFolder();
  StartResult StartDevices(std::string* failure);
  void LoadTables();
  StartResult Fail(const std::string& utf8, std::string* failure);
  void OnMessage(const platform::WindowMessage& message);
  void Log(const std::string& utf8);

  fs::path folder_;
  fs::path exchange_;
  VyEvents no_events_;
  VyEvents* events_ = &no_events_;
  VyProgramOptions options_;
  platform::Clock& clock_;
  VySettings settings_;
  shared::DailyLog log_;
  shared::DeviceProgram program_;
  std::unique_ptr<DeviceSdk> sdk_;
  TerminalTable terminals_;
  std::unique_ptr<ShortMessageQueue> messages_;
  std::vector<std::uint8_t> station_ids_;
  std::vector<StationInfo> stations_;
  std::string version_text_;
  std::unique_ptr<RadioDevice> radio_;
  std::unique_ptr<DownloadTransfer> download_;
  std::unique_ptr<LinkTest> link_test_;
  std::unique_ptr<PacketLink> link_;
  std::atomic<PacketLink*> live_link_{nullptr};  // packets reach the link once it exists
  platform::Event tables_ready_;
  std::mutex login_mutex_;
  std::atomic<bool> login_pending_{false};
  std::string login_line_;
  bool stopped_ = false;
};

}  // namespace radiomanager
