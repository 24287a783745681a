// The settings page: terminals added, deleted and cleared per station tab, the save with its checks, and
// the refresh that restarts the stations from the saved files.
#include "bridge/core/bridge.h"
#include "platform/files.h"
#include "shared/gbk.h"

namespace bridge {

// An empty box falls back on the tab's own number passed through TwoDigits, so clearing the box
// does not leave the station without an ID.
void Bridge::SetStationIdBox(int tab, const std::string& text) {
  slot(tab).station_id = text.empty() ? TwoDigits(std::to_string(tab)) : text;
  events_.StationsChanged();
}

// The buttons go off before any check, so they stay off after a refusal too. Port, station ID and
// channel are checked in that order and the first one missing ends the call; the number itself is
// judged last, against the terminals already on this tab.
Bridge::AddResult Bridge::AddTerminal(int tab, const std::string& text) {
  SetButtons({Button::kSettingsExit, Button::kMonitor, Button::kDownload}, false);
  StationSlot& s = slot(tab);
  if (shared::TrimBytes(s.port_name).empty()) {
    events_.ShowMessage("请选择串口", MessageKind::kPlain);
    return AddResult::kTabIncomplete;
  }
  if (shared::TrimBytes(s.station_id).empty()) {
    events_.ShowMessage("请设置基站ID", MessageKind::kPlain);
    return AddResult::kTabIncomplete;
  }
  if (shared::TrimBytes(s.channel).empty()) {
    events_.ShowMessage("请设置频道", MessageKind::kPlain);
    return AddResult::kTabIncomplete;
  }
  if (const auto refusal = CheckTerminalNumber(text, s.terminals)) {
    events_.ShowMessage(*refusal, MessageKind::kPlain);
    return AddResult::kRefused;
  }
  // std::stoi throws on text that is no number, so this line relies on CheckTerminalNumber having
  // accepted the text.
  s.terminals.push_back(ThreeDigits(std::stoi(std::string(shared::TrimBytes(text)))));
  events_.StationsChanged();
  return AddResult::kAdded;
}

void Bridge::DeleteTerminal(int tab, int index) {
  StopPolling();
  SetButtons({Button::kSettingsExit, Button::kMonitor, Button::kDownload}, false);
  auto& list = slot(tab).terminals;
  if (index >= 0 && static_cast<std::size_t>(index) < list.size()) {
    list.erase(list.begin() + index);
    // The list is now shorter, so an old round_robin position could lie past its end.
    slot(tab).round_robin = 0;
  }
  events_.StationsChanged();
}

void Bridge::ClearTerminals(int tab) {
  StopPolling();
  SetButtons({Button::kSettingsExit, Button::kMonitor, Button::kDownload}, false);
  slot(tab).terminals.clear();
  slot(tab).round_robin = 0;
  events_.StationsChanged();
}

// The tabs are checked as a whole before anything is written. Save stays disabled until the
// refresh calls back, and each early return has to enable it again itself.
void Bridge::Save() {
  SetButtons({Button::kSave}, false);
  poll_pending_ = false;
  SetButtons({Button::kSettingsExit}, true);
  std::vector<StationTab> tabs;
  for (const StationSlot& s : slots_) tabs.push_back({s.port_name, s.station_id, s.channel, s.terminals});
  if (const auto refusal = SaveRefusal(tabs)) {
    events_.ShowMessage(*refusal, MessageKind::kPlain);
    SetButtons({Button::kSave}, true);
    return;
  }
  auto gbk_lines = [](std::vector<std::string> lines) {
    for (std::string& line : lines) line = shared::Utf8ToGbk(line);
    return platform::JoinLinesCrlf(lines);
  };
  // The terminal file is written only when the station file succeeded.
  const bool written = platform::WriteFileAtomic(platform::ResolveNoCase(exchange_, kStationFile),
                                                 gbk_lines(StationFileLines(tabs))) &&
                       platform::WriteFileAtomic(platform::ResolveNoCase(exchange_, kTerminalFileWritten),
                                                 gbk_lines(TerminalFileLines(tabs)));
  if (!written) {
    events_.ShowMessage("文件保存失败!!!!", MessageKind::kPlain);
    SetButtons({Button::kSave}, true);
    return;
  }
  Refresh([this] {
    SetButtons({Button::kSave}, true);
    for (const StationSlot& s : slots_) {
      // An empty status, kNotConnected or the tab's own channel passes. Anything else means the
      // station does not match the saved channel, and the monitor and download buttons then stay
      // off.
      if (!s.status.empty() && s.status != kNotConnected && s.status != s.channel) {
        events_.ShowMessage("文件保存失败!!!!，基站频道被修改，请点击【频道设置】按钮", MessageKind::kPlain);
        return;
      }
    }
    SetButtons({Button::kMonitor, Button::kDownload}, true);
  });
}

// The terminal lists are emptied first, so entries not yet saved are dropped. Polling stops before
// the ports close, and the rotation is reset before LoadStations, which takes over done and so
// decides when Save's follow-up runs.
void Bridge::Refresh(std::function<void()> done) {
  for (StationSlot& s : slots_) s.terminals.clear();
  StopPolling();
  for (int port = 1; port <= kChannelPort; ++port) ports_.Close(port);
  rotation_.clear();
  rotation_index_ = 1;
  current_station_ = 0;
  current_terminal_ = 0;
  LoadStations(std::move(done));
}

void Bridge::SettingsExit() {
  SetButtons({Button::kMonitor, Button::kDownload}, true);
  events_.ShowPage(Page::kMonitor);
  StartPolling();
}

}  // namespace bridge
