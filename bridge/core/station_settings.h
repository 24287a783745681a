// The settings page: terminals added, deleted and cleared per station tab, the save with its checks and the
// refresh that restarts the stations from the saved files, and the channel setting on the setup port.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bridge/core/bridge_events.h"
#include "bridge/core/monitor_log.h"
#include "bridge/core/page_buttons.h"
#include "bridge/core/station_poller.h"
#include "bridge/core/station_ports.h"
#include "bridge/core/timer_queue.h"

namespace bridge {

class StationSettings {
 public:
  StationSettings(std::filesystem::path exchange_folder, TimerQueue& timers, StationPorts& ports,
                  StationPoller& poller, BridgeEvents& events, PageButtons& buttons, MonitorLog& monitor);
  StationSettings(const StationSettings&) = delete;
  StationSettings& operator=(const StationSettings&) = delete;

  // The port boxes' list: the machine's serial ports.
  void ListPorts();
  const std::vector<std::string>& port_names() const { return port_names_; }

  // Station-id box edits: an emptied box takes its tab's default.
  void SetStationIdBox(int tab, const std::string& text);
  // Adds the terminal text (a message explains a refusal). The terminal box is emptied after kAdded and
  // kRefused, but kept while the tab's port, station id or channel is missing.
  enum class AddResult { kAdded, kRefused, kTabIncomplete };
  AddResult AddTerminal(int tab, const std::string& text);
  void DeleteTerminal(int tab, int index);
  void ClearTerminals(int tab);
  void Save();
  void Refresh(std::function<void()> done = {});
  // "退出": back to the monitor page.
  void Exit();
  // "频道设置" for the tab shown, and what the setup port answers (Comm5ReceiveData).
  void SetChannel(int tab);
  void OnChannelPortData(std::span<const std::uint8_t> bytes);

 private:
  std::filesystem::path exchange_;
  TimerQueue& timers_;
  StationPorts& ports_;
  StationPoller& poller_;
  BridgeEvents& events_;
  PageButtons& buttons_;
  MonitorLog& monitor_;
  std::vector<std::string> port_names_;
  bool channel_answer_ = false;
};

}  // namespace bridge
