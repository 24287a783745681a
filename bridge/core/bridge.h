// The serial terminal bridge behind its window, on the window's thread: the station poller (the frame link
// to the base stations), the upload exchange (requests to the back office and replies to the terminals),
// the menu download and the settings page, wired to each other and to the window. Bridge itself keeps only
// what spans them: the start, the back office's messages, the close and the pages.
//
// Nothing here blocks: every timer and pause is a continuation on the TimerQueue, and received bytes arrive
// through OnReceive between them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "bridge/core/bridge_events.h"
#include "bridge/core/link_listener.h"
#include "bridge/core/menu_download.h"
#include "bridge/core/monitor_log.h"
#include "bridge/core/page_buttons.h"
#include "bridge/core/station_poller.h"
#include "bridge/core/station_ports.h"
#include "bridge/core/station_settings.h"
#include "bridge/core/timer_queue.h"
#include "bridge/core/upload_exchange.h"
#include "platform/winmsg.h"

namespace bridge {

class Bridge : private LinkListener {
 public:
  Bridge(std::filesystem::path program_folder, TimerQueue& timers, StationPorts& ports, BridgeEvents& events);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Start-up after the window exists: files, port lists, stations. False when the exchange folder is missing
  // or its files cannot be written: that is shown and logged, `problem` gets the text, and no station is
  // started.
  bool Start(std::string* problem = nullptr);

  // --- back office -------------------------------------------------------------------------------------
  void SetBackOffice(platform::Hwnd handle) { exchange_.SetBackOffice(handle); }
  platform::Hwnd back_office() const { return exchange_.back_office(); }
  enum class WindowAction { kNone, kShow, kClose };
  WindowAction OnBackOffice(std::int64_t lparam);
  // A close request: waits while the back office's window exists (500 ms, at most 10 times), then tells
  // `decide` whether the program may end; when it may, the ports are closed and polling stopped.
  void RequestClose(std::function<void(bool)> decide);
  // The orderly end whatever the back office does: polling stopped, all five ports closed.
  void ClosePorts();

  // A chunk received on port 1..5.
  void OnReceive(int port, std::span<const std::uint8_t> bytes);

  // --- pages -------------------------------------------------------------------------------------------
  void ShowMonitorPage();
  void ShowDownloadPage();
  void ShowSettingsPage();
  bool ButtonEnabled(Button button) const { return buttons_.Enabled(button); }
  void MessageClosed(MessageKind kind);

  // --- the parts ---------------------------------------------------------------------------------------
  StationPoller& poller() { return poller_; }
  const StationPoller& poller() const { return poller_; }
  UploadExchange& exchange() { return exchange_; }
  MenuDownload& download() { return download_; }
  const MenuDownload& download() const { return download_; }
  StationSettings& settings() { return settings_; }
  const MonitorLog& monitor() const { return monitor_; }

 private:
  // JZ.txt and DCJ.txt made when missing, the exchange log emptied; the text of what failed.
  std::optional<std::string> PrepareExchangeFolder();
  void CloseAttempt(int waits, std::function<void(bool)> decide);

  // LinkListener: the link's steps to the part they concern.
  void PollTick() override { exchange_.PollTick(); }
  void Attention() override { exchange_.Attention(); }
  void UploadComplete(const UploadRecord& record) override { exchange_.UploadComplete(record); }
  void ReplyTaken() override { exchange_.ReplyTaken(); }
  void StationAnswered() override { exchange_.StationAnswered(); }
  void UploadAbandoned() override { exchange_.Timer4Timer(); }
  void StationsTaken() override { exchange_.Interrupt(); }
  void StationData() override { download_.StopAnnouncing(); }
  void BlockAcks(std::span<const std::uint8_t> records) override { download_.BookBlockAcks(records); }

  std::filesystem::path exchange_folder_;
  TimerQueue& timers_;
  StationPorts& ports_;
  BridgeEvents& events_;
  bool close_allowed_ = false;

  MonitorLog monitor_;
  PageButtons buttons_;
  StationPoller poller_;
  UploadExchange exchange_;
  MenuDownload download_;
  StationSettings settings_;
};

}  // namespace bridge
