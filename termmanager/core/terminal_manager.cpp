#include "termmanager/core/terminal_manager.h"

#include <system_error>

#include "platform/serial_port.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "shared/local_time.h"
#include "termmanager/core/publicu.h"
#include "termmanager/core/short_messages.h"

namespace termmanager {
namespace fs = std::filesystem;

TerminalManager::TerminalManager(ManagerOptions options, TerminalEvents& window)
    : options_(std::move(options)),
      window_events_(window),
      clock_(options_.clock ? *options_.clock : platform::RealClock()),
      queue_(clock_),
      link_(clock_, *this),
      exception_log_(options_.program_folder / std::string(options_.profile->program), WriteLogEntry, {}) {
  if (!options_.open_port) {
    options_.open_port = [this](const std::string& name,
                                std::string& error) -> std::unique_ptr<platform::SerialLine> {
      std::error_code ec;
      auto port = platform::SerialPort::Open(name, kBaudRate, ec, clock_);
      if (!port) error = ec.message();
      return port;
    };
  }
  if (!options_.post) options_.post = platform::Post;
  if (!options_.local_time) options_.local_time = [] { return shared::LocalTime(); };
  trans_ = std::make_unique<TTransTxt>(
      *options_.profile, exchange_folder(), queue_, [this] { return owner_.load(); }, options_.post);
  download_ = std::make_unique<MenuDownload>(*options_.profile, link_, *trans_, queue_, *this);
}

TerminalManager::~TerminalManager() {
  if (msg_serv_) msg_serv_->Stop();
  if (worker_) worker_->Stop();
}

fs::path TerminalManager::exchange_folder() const {
  return shared::ExchangeFolder(options_.program_folder);
}

void TerminalManager::Assertion(const std::string& message, const std::string& unit) {
  exception_log_.ReportAssertion(message, unit, 1);
  window_events_.Assertion(message, unit);
}

bool TerminalManager::Hello() {
  if (owner_ == 0) return false;
  return options_.post(owner_, shared::WM_BACKOFFICE, window_, window_) == platform::PostResult::kPosted;
}

void TerminalManager::DeleteDelFiles() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(options_.program_folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) || name.size() < 6) continue;
    if (shared::EqualsNoCase(name.substr(0, 3), "Del") &&
        shared::EqualsNoCase(name.substr(name.size() - 3), ".MB")) {
      std::error_code remove_error;
      fs::remove(entry.path(), remove_error);
    }
  }
}

void TerminalManager::StartUp() {
  if (auto stored = LoadInterval(SettingsFilePath(options_.program_folder, options_.profile->program)))
    interval_setting_ = *stored;
  link_.SetInterval(interval_setting_);
  DeleteDelFiles();
  std::vector<std::string> skipped;
  std::vector<TMComDcj> ports = trans_->LoadStationTables(&skipped);
  for (const std::string& number : skipped)
    Assertion("terminal number out of range skipped: " + number, "TransTxt");
  for (TMComDcj& port : ports) {
    if (!port.Terminals.empty() && port.Slot() == 0)
      Assertion("port " + port.PortName + " has no exchange slot: its requests are answered busy",
                "TransTxt");
    std::string error;
    port.Handle = options_.open_port(port.PortName, error);
    if (!port.Handle) {
      const std::string message = "打开通信端口(" + port.PortName + ")错误!";
      Assertion(message + " " + error, "MultCom_Operate");
      window_events_.PortFailed(message);
    }
  }
  WorkerDeps deps{clock_, queue_, link_, *trans_, *this, options_.local_time};
  worker_ = std::make_unique<TReadThread>(deps, std::move(ports));
  worker_->SetIntervalSetting(interval_setting_);
  worker_->SetDownloadJob([this] { download_->Run(); });
  link_test_ = std::make_unique<LinkTest>(
      link_, [this](std::string_view name) { return worker_->PortLine(name); },
      [this](const std::string& number, int code) { TestResult(number, code); });
  worker_->SetLinkTestJob([this] { link_test_->Round(); });

  // Other stations' nudges, from start-up to the end; a taken port is logged and the program goes on.
  msg_serv_ = std::make_unique<MsgServ>(
      options_.msg_serv, [this](const std::string& from, const std::string& text) { OnNudge(from, text); },
      [this](const std::string& line) { Assertion(line, "MsgServ"); });
  msg_serv_->Start();
}

void TerminalManager::OnNudge(const std::string& from, const std::string& text) {
  const int number = NudgedTerminal(text);
  if (number < 1 || number > 253) {
    Assertion("message server: " + from + ": no terminal number in \"" +
                  shared::GbkToUtf8(shared::GbkPrefix(text, 64)) + "\"",
              "MsgServ");
    return;
  }
  if (worker_) worker_->NudgeMessage(number);
}

TerminalManager::TestStart TerminalManager::StartOrStopTest(const std::string& port,
                                                            std::vector<std::string> terminals) {
  if (!worker_) return TestStart::kNoTerminals;
  if (worker_->State() == WorkerState::kDownload || DownloadRunning()) return TestStart::kDownloadRunning;
  if (worker_->State() == WorkerState::kLinkTest) {
    worker_->SetState(WorkerState::kPolling);
    queue_.Notify();
    return TestStart::kStopped;
  }
  if (terminals.empty()) return TestStart::kNoTerminals;
  link_test_->SetTargets(port, std::move(terminals));
  worker_->SetState(WorkerState::kLinkTest);
  worker_->SetPaused(false);
  queue_.Notify();
  return TestStart::kStarted;
}

void TerminalManager::Resume() {
  if (worker_) worker_->Start();
}

void TerminalManager::End() {
  if (ended_) return;
  ended_ = true;
  if (msg_serv_) msg_serv_->Stop();
  if (worker_) worker_->Stop();
  options_.post(owner_, shared::WM_CLOSE, 0, 0);
}

TerminalManager::Dispatch TerminalManager::OnBackOffice(std::uint64_t wparam, std::int64_t lparam) {
  if (owner_ == 0) {
    owner_ = platform::ParseHandle(lparam).value_or(0);
    return Dispatch::kNone;
  }
  switch (lparam) {
    case shared::BO_DOWNLOAD_DATA:
      queue_.Post({WM_WORKER_TABLES_READY, wparam, lparam});
      return Dispatch::kNone;
    case shared::BO_LOGIN:
      return Dispatch::kLoginAnswer;
    case shared::BO_SHORT_MESSAGE:
      if (worker_) TakeShortMessageFile(exchange_folder(), *worker_);
      return Dispatch::kShortMessage;
    case shared::BO_SHOW:
      if (options_.profile->answers_show) return Dispatch::kShow;
      break;
    default:
      break;
  }
  // The worker's reply wait takes slots 1..8 only; anything else is dropped there.
  queue_.Post({WM_WORKER_REPLY, wparam, lparam});
  return Dispatch::kNone;
}

void TerminalManager::OnNewOwner(std::uint64_t wparam) {
  owner_ = platform::ParseHandle(static_cast<std::int64_t>(wparam)).value_or(0);
  if (owner_ != 0) Hello();
}

int TerminalManager::IntervalSetting() const {
  return interval_setting_;
}

IntervalEdit TerminalManager::EditInterval(std::string_view text) {
  const IntervalEdit result = termmanager::EditInterval(
      text, interval_setting_, SettingsFilePath(options_.program_folder, options_.profile->program));
  if (result == IntervalEdit::kStored && worker_) worker_->SetIntervalSetting(interval_setting_);
  return result;
}

TerminalManager::DownloadStart TerminalManager::StartOrStopDownload(const std::string& port,
                                                                    std::vector<std::string> terminals,
                                                                    const std::set<int>& ticked_tags) {
  if (worker_->State() == WorkerState::kLinkTest) return DownloadStart::kTestRunning;
  if (download_->Running()) {
    download_->Stop();
    queue_.Notify();
    return DownloadStart::kStopping;
  }
  if (terminals.empty()) return DownloadStart::kNoTerminals;
  std::set<int> tables = ChosenTables(*options_.profile, ticked_tags);
  if (tables.empty()) return DownloadStart::kNoTables;
  download_->Prepare(worker_->PortLine(port), port, std::move(terminals), std::move(tables));
  worker_->SetState(WorkerState::kDownload);
  return DownloadStart::kStarted;
}

}  // namespace termmanager
