/*
 * Runs the program behind the window: claims the single running copy, loads settings and ports,
 * creates the serial worker and its two jobs, and takes messages from other programs. A message
 * arrives in OnMessage on the receive thread; Route sends reply notices straight to the worker's
 * queue, and what concerns the window goes through ToWindow to the window's thread. The window's
 * buttons steer the worker by its state: polling, link test or download. Claim, ConnectWindow,
 * StartUp and Resume are called in that order, and End shuts down in a fixed order.
 */
#include "termmanager/core/terminal_manager.h"

#include <system_error>

#include "platform/files.h"
#include "platform/serial_port.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "shared/local_time.h"
#include "termmanager/core/publicu.h"
#include "termmanager/core/short_messages.h"

namespace termmanager {
namespace fs = std::filesystem;
namespace {

// The unit the log names for the start's own failures.
constexpr const char* kStartUnit = "U_Main";

// Until a window connects, its events go nowhere.
TerminalEvents& NoWindow() {
  // One object serves every manager built without a window; its handlers do nothing, so
  // window_events_ is never null.
  static TerminalEvents none;
  return none;
}

shared::DeviceProgramOptions ProgramOptions(const ManagerOptions& options) {
  shared::DeviceProgramOptions o;
  o.title = kMainTitle;
  // A running copy is brought forward (or, in the later builds, told its new owner); this start ends.
  o.second_start = options.profile->hands_over_owner ? shared::SecondStart::kHandsOver
                                                     : shared::SecondStart::kBringsForward;
  o.back_office = options.back_office;
  o.hello_carries_window = true;
  o.stop_on_signals = true;
  o.clock = options.clock;
  o.program_folder = options.program_folder;
  o.written_folders = {"", "TXT"};
  return o;
}

std::string InParentheses(const std::string& text) {
  return " (" + text + ")";
}

}  // namespace

TerminalManager::TerminalManager(ManagerOptions options) : TerminalManager(std::move(options), NoWindow()) {}

// The options are moved into options_ first, so the later initialisers read the member and not the
// emptied parameter. The empty callbacks are filled in before trans_ is built, because trans_ is
// given options_.post at that point. download_ comes last, as it needs trans_.
TerminalManager::TerminalManager(ManagerOptions options, TerminalEvents& window)
    : options_(std::move(options)),
      window_events_(&window),
      clock_(options_.clock ? *options_.clock : platform::RealClock()),
      owner_(options_.back_office.value_or(0)),
      queue_(clock_),
      link_(clock_, *this),
      exception_log_(options_.program_folder / std::string(options_.profile->program), WriteLogEntry, {}),
      program_(ProgramOptions(options_)) {
  program_.SetMessageHandler([this](const platform::WindowMessage& m) { OnMessage(m); });
  // The close request comes from outside the window's thread, so it is passed on as a task and not
  // called here.
  program_.SetCloseHandler([this] { ToWindow([this] { window_events_->CloseRequested(); }); });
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

// Incoming messages are stopped first, so that none reaches the server or the worker while they
// end. Unlike End this posts no WM_CLOSE to the owner. After End each Stop here is a second call.
TerminalManager::~TerminalManager() {
  program_.Stop();
  if (msg_serv_) msg_serv_->Stop();
  if (worker_) worker_->Stop();
}

bool TerminalManager::TellRunningCopy() {
  try {
    return program_.TellRunningCopy();
  } catch (const std::system_error&) {
    return false;  // no message folder to find a copy in: none runs
  }
}

// An empty `why` means that every check passed. A second start returns before CheckFiles runs, and
// window_ is set only on success, so a failed claim leaves it as it was.
TerminalManager::Start TerminalManager::Claim(std::string* failure) {
  std::string why;
  try {
    if (program_.Claim() == shared::DeviceProgram::StartResult::kSecondStartEnds)
      return Start::kSecondStartEnds;
    why = CheckFiles();
  } catch (const std::system_error& e) {
    why = "窗口消息目录不能使用: " + platform::MessageFolder().string() + InParentheses(e.what());
  }
  if (why.empty()) {
    window_ = program_.Window();
    return Start::kRunning;
  }
  exception_log_.ReportAssertion(why, kStartUnit, 1);
  // While the failure is on screen a new start must find no copy here.
  program_.Stop();
  if (failure) *failure = why;
  return Start::kFailed;
}

// Returns the first failure found, in the order program folder, exchange folder, settings file.
std::string TerminalManager::CheckFiles() const {
  const fs::path& folder = options_.program_folder;
  // The log, the settings and the test reports are written here.
  if (const std::error_code ec = platform::CheckWritableFolder(folder))
    return "程序目录不能写入: " + folder.string() + InParentheses(ec.message());
  // Without TXT the pages stay empty, as without the tables in it; a TXT that is there takes the requests.
  const fs::path exchange = exchange_folder();
  std::error_code exists_error;
  // symlink_status looks at the link itself, so a TXT link whose target is gone still counts as
  // present and goes through the write check.
  if (fs::exists(fs::symlink_status(exchange, exists_error))) {
    if (const std::error_code ec = platform::CheckWritableFolder(exchange))
      return "交换目录不能写入: " + exchange.string() + InParentheses(ec.message());
  }
  // Settings not read would be settings lost: the next edit writes the file anew.
  const fs::path settings = SettingsFilePath(folder, options_.profile->program);
  if (const auto error = SettingsReadError(settings))
    return "设置文件不能读取: " + settings.string() + InParentheses(*error);
  return {};
}

// Both are plain pointers that other threads read later, so they must be in place before StartUp
// begins to listen and opens ports.
void TerminalManager::ConnectWindow(TerminalEvents& window, platform::PostQueue& window_thread) {
  window_events_ = &window;
  window_thread_ = &window_thread;
}

// Without a connected window the task is dropped, not kept for later.
void TerminalManager::ToWindow(std::function<void()> task) {
  if (window_thread_) window_thread_->Post(std::move(task));
}

fs::path TerminalManager::exchange_folder() const {
  return shared::ExchangeFolder(options_.program_folder);
}

// The log entry is written before the window is told, so it is there whatever the window does with
// the report.
void TerminalManager::Assertion(const std::string& message, const std::string& unit) {
  exception_log_.ReportAssertion(message, unit, 1);
  window_events_->Assertion(message, unit);
}

// True only when the message was really posted; with no owner nothing is sent.
bool TerminalManager::Hello() {
  if (owner_ == 0) return false;
  return options_.post(owner_, shared::WM_BACKOFFICE, window_, window_) == platform::PostResult::kPosted;
}

void TerminalManager::DeleteDelFiles() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(options_.program_folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Six is the length of "Del" plus ".MB", so from there on prefix and suffix cannot overlap:
    // "Del.MB" and "del7.mb" are deleted, while "Del.M" is passed over. Folders are left alone,
    // and a file that cannot be removed stays without a report.
    if (entry.is_directory(ec) || name.size() < 6) continue;
    if (shared::EqualsNoCase(name.substr(0, 3), "Del") &&
        shared::EqualsNoCase(name.substr(name.size() - 3), ".MB")) {
      std::error_code remove_error;
      fs::remove(entry.path(), remove_error);
    }
  }
}

void TerminalManager::StartUp() {
  if (program_.Window() != 0) {
    // Listening starts before the greeting, so that the owner's answer finds a receiver. Without a
    // claim the window is 0 and both steps are left out.
    program_.Listen();
    Hello();
  }
  // When no interval is stored, the member's default of 60 stays in force. The link gets the value
  // here, the worker once it exists.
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
    // A port that fails to open stays in the list with an empty Handle; the failure is logged and
    // shown, and the remaining ports are still tried.
    port.Handle = options_.open_port(port.PortName, error);
    if (!port.Handle) {
      const std::string message = "打开通信端口(" + port.PortName + ")错误!";
      Assertion(message + " " + error, "MultCom_Operate");
      window_events_->PortFailed(message);
    }
  }
  WorkerDeps deps{clock_, queue_, link_, *trans_, *this, options_.local_time};
  // The port list moves into the worker, so `ports` must not be used after this. The worker does
  // not run before Resume, which leaves time to set its interval and both jobs.
  worker_ = std::make_unique<TReadThread>(deps, std::move(ports));
  worker_->SetIntervalSetting(interval_setting_);
  worker_->SetDownloadJob([this] { download_->Run(); });
  // Both callbacks use worker_ when they are called, so the link test relies on the worker living
  // as long as it does.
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

// Handles a text from another station that names a terminal. Only 1 to 253 is passed on; 0 or 254,
// for example, is logged with at most 64 bytes of the text, cut by GbkPrefix and converted to
// UTF-8 for the log. Before the worker exists a valid nudge is dropped.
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

// One call serves both start and stop. A download blocks it; a running test is stopped whatever
// port and terminals are passed, so an empty selection can still stop it.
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
  // The targets are set before the state changes, since the worker may begin a round as soon as it
  // sees kLinkTest. Notify then wakes it from a wait.
  link_test_->SetTargets(port, std::move(terminals));
  worker_->SetState(WorkerState::kLinkTest);
  worker_->SetPaused(false);
  queue_.Notify();
  return TestStart::kStarted;
}

void TerminalManager::Resume() {
  if (worker_) worker_->Start();
}

// Only the first call acts, so the owner gets one WM_CLOSE. Message sources stop before the worker
// they feed, and the owner is told last, when all of them have ended.
void TerminalManager::End() {
  if (ended_) return;
  ended_ = true;
  program_.Stop();
  if (msg_serv_) msg_serv_->Stop();
  if (worker_) worker_->Stop();
  options_.post(owner_, shared::WM_CLOSE, 0, 0);
}

// Runs on the receive thread. WM_BACKOFFICE alone leaves the first switch by break and goes on to
// Route; the other messages are finished there. Routing here lets a reply notice reach the worker
// even while the window is busy.
void TerminalManager::OnMessage(const platform::WindowMessage& message) {
  switch (message.message) {
    case shared::WM_BACKOFFICE:
      break;
    case shared::WM_NEW_OWNER:
      // Here, not on the window's thread: the owner must change in the order the messages came, as the
      // first WM_BACKOFFICE may name it too.
      OnNewOwner(message.wparam);
      return;
    case shared::WM_SYSCOMMAND:
      // The command is copied into the task, because `message` is only a reference and may be gone
      // when the task runs.
      ToWindow([this, command = message.wparam] { window_events_->SystemCommand(command); });
      return;
    default:
      return;
  }
  switch (Route(message.wparam, message.lparam)) {
    case Dispatch::kLoginAnswer:
      ToWindow([this] { window_events_->LoginAnswered(); });
      break;
    case Dispatch::kShow:
      ToWindow([this] { window_events_->ShowRequested(); });
      break;
    case Dispatch::kShortMessage:
      ToWindow([this] { TakeShortMessage(); });
      break;
    case Dispatch::kNone:
      break;
  }
}

// Does the same routing as OnMessage, but takes the short message at once on the caller's thread
// and leaves the rest to the caller.
TerminalManager::Dispatch TerminalManager::OnBackOffice(std::uint64_t wparam, std::int64_t lparam) {
  const Dispatch dispatch = Route(wparam, lparam);
  if (dispatch == Dispatch::kShortMessage) TakeShortMessage();
  return dispatch;
}

void TerminalManager::TakeShortMessage() {
  if (worker_) TakeShortMessageFile(exchange_folder(), *worker_);
}

TerminalManager::Dispatch TerminalManager::Route(std::uint64_t wparam, std::int64_t lparam) {
  // While no owner is known, a message serves only to name one: its lParam is read as the handle
  // and nothing else is done with it. If it does not parse, the owner stays 0 and the next message
  // is tried the same way.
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
      return Dispatch::kShortMessage;
    case shared::BO_SHOW:
      // In a build that does not answer BO_SHOW, the value is queued like a reply notice.
      if (options_.profile->answers_show) return Dispatch::kShow;
      break;
    default:
      break;
  }
  // The worker's reply wait takes slots 1..8 only; anything else is dropped there.
  queue_.Post({WM_WORKER_REPLY, wparam, lparam});
  return Dispatch::kNone;
}

// A handle that does not parse sets the owner to 0; the next WM_BACKOFFICE is then taken as naming
// the owner.
void TerminalManager::OnNewOwner(std::uint64_t wparam) {
  owner_ = platform::ParseHandle(static_cast<std::int64_t>(wparam)).value_or(0);
  if (owner_ != 0) Hello();
}

int TerminalManager::IntervalSetting() const {
  return interval_setting_;
}

IntervalEdit TerminalManager::EditInterval(std::string_view text) {
  const fs::path settings = SettingsFilePath(options_.program_folder, options_.profile->program);
  bool saved = true;
  // The qualified name is needed, since the member function of the same name hides the free one.
  // kStored is returned even when saving failed; `saved` alone tells the two apart.
  const IntervalEdit result = termmanager::EditInterval(text, interval_setting_, settings, &saved);
  if (result != IntervalEdit::kStored) return result;
  if (worker_) worker_->SetIntervalSetting(interval_setting_);
  if (!saved) {
    // The new interval holds for this run only: say so rather than lose it unnoticed at the next start.
    Assertion("设置文件不能写入: " + settings.string(), "UserMystream");
    window_events_->Notice("提示!", "设置文件不能写入，等待时间只在本次运行中有效: " + settings.string());
  }
  return result;
}

// Needs StartUp to have run, since the worker is used at once. A running test refuses the call; a
// running download is asked to stop, and kStopping means that it has yet to end. Only then are the
// terminals and the tables chosen by the ticks checked.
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
  // Prepare comes before the state change, because the worker may run the job as soon as it sees
  // kDownload.
  download_->Prepare(worker_->PortLine(port), port, std::move(terminals), std::move(tables));
  worker_->SetState(WorkerState::kDownload);
  return DownloadStart::kStarted;
}

}  // namespace termmanager
