/*
 * Ties the poller, the exchange, the download and the settings page together and decides only what
 * concerns several of them. Start prepares the exchange folder before the stations are loaded.
 * Received bytes then go by port number to the settings page or the poller, whose findings come
 * back through the LinkListener overrides. Back office messages arrive separately and either steer
 * the window, give the back office's handle or go to the exchange as a reply notice. Closing
 * depends on that same handle.
 */
#include "bridge/core/bridge.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/exchange_cycle.h"

namespace bridge {

using std::chrono::milliseconds;

// Members are built in declaration order, so the poller gets *this while exchange_ and download_
// do not exist yet; no listener call may come before construction has ended. The lambda reads the
// back office handle when it runs, so a handle learned later is used.
Bridge::Bridge(std::filesystem::path program_folder, TimerQueue& timers, StationPorts& ports,
               BridgeEvents& events)
    : exchange_folder_(shared::ExchangeFolder(program_folder)),
      timers_(timers),
      ports_(ports),
      events_(events),
      monitor_(events),
      buttons_(events),
      poller_(exchange_folder_, timers, ports, events, monitor_, *this),
      exchange_(exchange_folder_, timers, poller_, events, monitor_),
      download_(exchange_folder_, timers, poller_, events, buttons_,
                [this] { shared::PostDownloadData(back_office(), shared::BO_DOWNLOAD_DATA); }),
      settings_(exchange_folder_, timers, ports, poller_, events, buttons_, monitor_) {}

Bridge::~Bridge() = default;

bool Bridge::Start(std::string* problem) {
  poller_.Reset();
  buttons_.Set({Button::kRefresh}, false);
  events_.ShowPage(Page::kMonitor);
  if (std::optional<std::string> fault = PrepareExchangeFolder()) {
    // The rest of the start is skipped: no station is started.
    monitor_.Add(*fault);
    events_.ShowMessage(*fault, MessageKind::kPlain);
    if (problem) *problem = std::move(*fault);
    return false;
  }
  settings_.ListPorts();
  poller_.LoadStations({});
  return true;
}

std::optional<std::string> Bridge::PrepareExchangeFolder() {
  std::error_code ec;
  if (!std::filesystem::is_directory(exchange_folder_, ec)) {
    return "找不到交换文件夹 " + exchange_folder_.string();
  }
  const auto cannot_write = [](const std::filesystem::path& file) {
    // errno is copied first because building the text below could overwrite it.
    const int error = errno;
    return file.filename().string() + "写入失败: " + file.string() + ": " + std::strerror(error);
  };
  for (std::string_view name : {kStationFile, kTerminalFile}) {
    // An existing file is left alone in whatever case its name is written, so saved stations and
    // terminals survive a start.
    if (platform::FindNoCase(exchange_folder_, name)) continue;
    const auto file = exchange_folder_ / std::string(name);
    if (!platform::WriteFileAtomic(file, "")) return cannot_write(file);
  }
  if (!exchange_.ResetLog()) return cannot_write(exchange_.log_file());
  return std::nullopt;
}

// --- back office -------------------------------------------------------------------------------------

Bridge::WindowAction Bridge::OnBackOffice(std::int64_t lparam) {
  if (lparam == shared::BO_SHOW) return WindowAction::kShow;
  if (lparam == shared::BO_CLOSING) {
    // With the handle at 0, a following RequestClose does not wait.
    SetBackOffice(0);
    close_allowed_ = true;
    return WindowAction::kClose;
  }
  // BO_DOWNLOAD_DATA is the echo of our own post before a download.
  if (!shared::CountsAsReply(exchange_.rules().notice, exchange_.rules().slot, lparam))
    return WindowAction::kNone;
  monitor_.Add("收到用户消息。。。");
  // While no handle is known, the first counted message is taken as the window handle itself, not
  // as a reply; later ones are reply notices.
  if (back_office() == 0) {
    SetBackOffice(platform::ParseHandle(lparam).value_or(0));
    return WindowAction::kNone;
  }
  exchange_.OnReplyNotice(lparam);
  return WindowAction::kNone;
}

void Bridge::RequestClose(std::function<void(bool)> decide) {
  CloseAttempt(0, std::move(decide));
}

// Calls with waits 0 to 9 each postpone the decision by 500 ms, about 5 s in all; the eleventh
// decides even if the window still exists. The lambda holds its own copy of decide, since the
// caller's is gone by then.
void Bridge::CloseAttempt(int waits, std::function<void(bool)> decide) {
  const platform::Hwnd office = back_office();
  if (waits < 10 && office != 0 && platform::IsWindow(office)) {
    timers_.After(milliseconds(500), [this, waits, decide] { CloseAttempt(waits + 1, decide); });
    return;
  }
  // A back office window that vanished without BO_CLOSING also permits the close, and the
  // permission stays set.
  if (office != 0 && !platform::IsWindow(office)) close_allowed_ = true;
  const bool may_close = close_allowed_ || office == 0 || !platform::IsWindow(office);
  if (may_close) {
    poller_.StopPolling();
    for (int port = 1; port <= kStationSlots; ++port) ports_.Close(port);
  }
  decide(may_close);
}

void Bridge::ClosePorts() {
  poller_.StopPolling();
  for (int port = 1; port <= kChannelPort; ++port) ports_.Close(port);
}

void Bridge::OnReceive(int port, std::span<const std::uint8_t> bytes) {
  if (port == kChannelPort) {
    settings_.OnChannelPortData(bytes);
  } else {
    poller_.OnReceive(port, bytes);
  }
}

// --- pages -------------------------------------------------------------------------------------------

void Bridge::MessageClosed(MessageKind kind) {
  if (kind == MessageKind::kNotRegistered) exchange_.RegistrationBoxClosed();
}

void Bridge::ShowMonitorPage() {
  events_.ShowPage(Page::kMonitor);
  poller_.StartPolling();
}

void Bridge::ShowDownloadPage() {
  events_.ShowPage(Page::kDownload);
  buttons_.Set({Button::kMonitor, Button::kSettings}, false);
  download_.ShowPage();
}

void Bridge::ShowSettingsPage() {
  events_.ShowPage(Page::kSettings);
  buttons_.Set({Button::kMonitor, Button::kDownload}, false);
}

}  // namespace bridge
