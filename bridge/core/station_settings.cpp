/*
 * Edits the poller's station slots, writes them to the station and terminal files, and sets a
 * station's channel over the setup port. Changes to a terminal list reach the slot at once but
 * lock exit, monitor and download; Save gives them back in steps as it checks, writes and has the
 * poller restart. Channel setting is a chain of timer continuations that borrows the tab's serial
 * port, sends one frame and then reads channel_answer_, which OnChannelPortData sets in between.
 * The queued callbacks hold a pointer to this object, so it must outlive them.
 */
#include "bridge/core/station_settings.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/serial_port.h"
#include "shared/gbk.h"

namespace bridge {

using std::chrono::milliseconds;

StationSettings::StationSettings(std::filesystem::path exchange_folder, TimerQueue& timers,
                                 StationPorts& ports, StationPoller& poller, BridgeEvents& events,
                                 PageButtons& buttons, MonitorLog& monitor)
    : exchange_(std::move(exchange_folder)),
      timers_(timers),
      ports_(ports),
      poller_(poller),
      events_(events),
      buttons_(buttons),
      monitor_(monitor) {}

void StationSettings::ListPorts() {
  port_names_ = platform::ListSerialPorts();
}

void StationSettings::SetStationIdBox(int tab, const std::string& text) {
  poller_.slot(tab).station_id = text.empty() ? TwoDigits(std::to_string(tab)) : text;
  events_.StationsChanged();
}

// The buttons are locked before the checks, so a refused entry locks them too. The first check
// that fails picks the message, and blanks alone count as missing because the trimmed text is
// tested.
StationSettings::AddResult StationSettings::AddTerminal(int tab, const std::string& text) {
  buttons_.Set({Button::kSettingsExit, Button::kMonitor, Button::kDownload}, false);
  StationSlot& s = poller_.slot(tab);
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
  // std::stoi throws on text that does not start with a number, so this relies on the check above.
  s.terminals.push_back(ThreeDigits(std::stoi(std::string(shared::TrimBytes(text)))));
  events_.StationsChanged();
  return AddResult::kAdded;
}

// Polling stops before the list changes. An index outside the list, such as -1, erases nothing,
// yet polling is still stopped and the buttons are locked.
void StationSettings::DeleteTerminal(int tab, int index) {
  poller_.StopPolling();
  buttons_.Set({Button::kSettingsExit, Button::kMonitor, Button::kDownload}, false);
  StationSlot& s = poller_.slot(tab);
  if (index >= 0 && static_cast<std::size_t>(index) < s.terminals.size()) {
    s.terminals.erase(s.terminals.begin() + index);
    s.round_robin = 0;
  }
  events_.StationsChanged();
}

void StationSettings::ClearTerminals(int tab) {
  poller_.StopPolling();
  buttons_.Set({Button::kSettingsExit, Button::kMonitor, Button::kDownload}, false);
  poller_.slot(tab).terminals.clear();
  poller_.slot(tab).round_robin = 0;
  events_.StationsChanged();
}

// Exit is enabled before the checks, so a refused save does not hold the user on the page. Monitor
// and download wait for the callback of the restart.
void StationSettings::Save() {
  buttons_.Set({Button::kSave}, false);
  poller_.ClearPollPending();
  buttons_.Set({Button::kSettingsExit}, true);
  std::vector<StationTab> tabs;
  for (int n = 1; n <= kStationSlots; ++n) {
    const StationSlot& s = poller_.slot(n);
    tabs.push_back({s.port_name, s.station_id, s.channel, s.terminals});
  }
  if (const auto refusal = SaveRefusal(tabs)) {
    events_.ShowMessage(*refusal, MessageKind::kPlain);
    buttons_.Set({Button::kSave}, true);
    return;
  }
  // The files take GBK while the slots hold UTF-8. The lines come in by value, so they can be
  // converted in place.
  auto gbk_lines = [](std::vector<std::string> lines) {
    for (std::string& line : lines) line = shared::Utf8ToGbk(line);
    return platform::JoinLinesCrlf(lines);
  };
  // The station lists are settings: kept through a power cut.
  const bool written = platform::WriteFileAtomic(platform::ResolveNoCase(exchange_, kStationFile),
                                                 gbk_lines(StationFileLines(tabs))) &&
                       platform::WriteFileAtomic(platform::ResolveNoCase(exchange_, kTerminalFileWritten),
                                                 gbk_lines(TerminalFileLines(tabs)));
  // The && above skips the terminal file when the station file could not be written.
  if (!written) {
    events_.ShowMessage("文件保存失败!!!!", MessageKind::kPlain);
    buttons_.Set({Button::kSave}, true);
    return;
  }
  Refresh([this] {
    buttons_.Set({Button::kSave}, true);
    for (int n = 1; n <= kStationSlots; ++n) {
      const StationSlot& s = poller_.slot(n);
      // An empty or unconnected status passes. With channel 12 saved, a status of 15 brings the
      // message and leaves monitor and download locked.
      if (!s.status.empty() && s.status != kNotConnected && s.status != s.channel) {
        events_.ShowMessage("文件保存失败!!!!，基站频道被修改，请点击【频道设置】按钮", MessageKind::kPlain);
        return;
      }
    }
    buttons_.Set({Button::kMonitor, Button::kDownload}, true);
  });
}

void StationSettings::Refresh(std::function<void()> done) {
  poller_.Restart(std::move(done));
}

void StationSettings::Exit() {
  buttons_.Set({Button::kMonitor, Button::kDownload}, true);
  events_.ShowPage(Page::kMonitor);
  poller_.StartPolling();
}

void StationSettings::SetChannel(int tab) {
  buttons_.Set({Button::kChannelSet, Button::kSettingsExit, Button::kMonitor, Button::kDownload}, false);
  poller_.StopPolling();
  poller_.ClearPollPending();
  ports_.Close(kChannelPort);
  const StationSlot& s = poller_.slot(tab);
  const std::string port_name(shared::TrimBytes(s.port_name));
  if (port_name.empty() || shared::TrimBytes(s.station_id).empty() || shared::TrimBytes(s.channel).empty()) {
    events_.ShowMessage("请选择串口、输入基站ID、选择频道ID", MessageKind::kPlain);
    buttons_.Set({Button::kChannelSet}, true);
    return;
  }
  const Bytes frame = ChannelSetFrame(std::atoi(std::string(shared::TrimBytes(s.channel)).c_str()));
  // The setup port opens the same device under another port number, so the slot has to let go of
  // it first. The callback copies the frame and the name because these locals are gone when it
  // runs.
  ports_.Close(tab);
  timers_.After(milliseconds(30), [this, frame, port_name] {
    if (!ports_.Open(kChannelPort, port_name)) {
      events_.ShowMessage(port_name + "打开失败!", MessageKind::kPlain);
    }
    ports_.SetDtr(kChannelPort, false);
    ports_.SetDtr(kChannelPort, true);
    // Cleared right before sending, so an earlier answer cannot count for this frame.
    channel_answer_ = false;
    poller_.SendFrame(frame, kChannelPort);
    timers_.After(milliseconds(300), [this] {
      events_.ShowMessage(channel_answer_ ? "频道设置成功,请重新给基站上电，进行硬件复位...... 然后【保存】"
                                          : "基站无应答，请检查基站连接情况",
                          MessageKind::kPlain);
      channel_answer_ = false;
      buttons_.Set({Button::kChannelSet}, true);
    });
  });
}

void StationSettings::OnChannelPortData(std::span<const std::uint8_t> bytes) {
  monitor_.Add(StrToHexText(bytes));
  // Both bytes must open the same chunk: AA 4F 01 counts as an answer, 01 AA 4F does not.
  if (bytes.size() >= 2 && bytes[0] == 0xAA && bytes[1] == 0x4F) channel_answer_ = true;
}

}  // namespace bridge
