/*
 * Plays a back office for a device program that talks through window messages and files in an
 * exchange folder. One worker thread receives messages, reads the matching request file, looks up
 * a rule and queues a reply, which is written and announced once its delay has passed. Callers on
 * other threads add rules, post commands and wait for progress. The state they share with the
 * worker is guarded by one mutex, and recorded progress wakes waiters through one condition
 * variable. The queue of pending replies is touched by the worker alone and needs no lock.
 */
#include "back_office_sim/back_office_sim.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/files.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace back_office_sim {

namespace {

// Longest single wait for a message. The worker tests its stop flag only between waits, so this
// also bounds how long an idle worker delays Stop.
constexpr auto kIdlePoll = std::chrono::milliseconds(50);
// Table files larger than this are not copied into the exchange folder.
constexpr std::size_t kMaxTableFileBytes = 64u << 20;

std::string TimeStamp() {
  return shared::FormatLocalTime("%H:%M:%S.%f");
}

// A hello has no code of its own: lParam is the window handle of the device. Whatever is not a
// slot, a login or a download, and parses as a non-zero handle, counts as one.
bool IsHello(std::int64_t lparam) {
  return platform::ParseHandle(lparam).value_or(0) != 0 && !shared::IsSlot(lparam) &&
         lparam != shared::BO_LOGIN && lparam != shared::BO_DOWNLOAD_DATA;
}

// The direction matters because handles and codes share one number range: 12 sent to the device
// means show, but 12 received from it is a hello from window 12.
std::string CodeName(std::int64_t lparam, bool from_device) {
  if (shared::IsSlot(lparam)) return "BO_SLOT " + std::to_string(lparam);
  switch (lparam) {
    case shared::BO_LOGIN:
      return "BO_LOGIN";
    case shared::BO_DOWNLOAD_DATA:
      return "BO_DOWNLOAD_DATA";
    case shared::BO_SHORT_MESSAGE:
      return "BO_SHORT_MESSAGE";
    case shared::BO_SHOW:
      return from_device ? "BO_HELLO window 12" : "BO_SHOW";
    case shared::BO_CLOSING:
      return from_device ? "BO_HELLO window 16" : "BO_CLOSING";
    default:
      return IsHello(lparam) ? "BO_HELLO window " + std::to_string(lparam) : "unknown code";
  }
}

std::string MessageName(std::uint32_t message) {
  switch (message) {
    case shared::WM_BACKOFFICE:
      return "WM_BACKOFFICE";
    case shared::WM_NEW_OWNER:
      return "WM_NEW_OWNER";
    case shared::WM_WATCHDOG_TICK:
      return "WM_WATCHDOG_TICK";
    case shared::WM_CLOSE:
      return "WM_CLOSE";
    default:
      return "message " + std::to_string(message);
  }
}

std::string Describe(const platform::WindowMessage& m) {
  std::string text =
      MessageName(m.message) + " wParam=" + std::to_string(m.wparam) + " lParam=" + std::to_string(m.lparam);
  if (m.message == shared::WM_BACKOFFICE) text += " (" + CodeName(m.lparam, true) + ")";
  return text;
}

std::string FileName(const fs::path& path) {
  return path.filename().string();
}

}  // namespace

// The initialisers read options_, not the moved-from parameter, so options_ has to be declared
// before exchange_ and window_. An exchange folder that exists already is no error.
BackOfficeSim::BackOfficeSim(SimOptions options)
    : options_(std::move(options)),
      exchange_(shared::ExchangeFolder(options_.program_folder)),
      window_(platform::MessageWindow::Create(options_.handle)) {
  if (!window_) throw std::system_error(EADDRINUSE, std::generic_category(), "window handle taken");
  std::error_code ec;
  fs::create_directories(exchange_, ec);
}

// The worker must be joined first, as it uses the members destroyed afterwards. Resetting device_
// then ends a device program that is still running.
BackOfficeSim::~BackOfficeSim() {
  Stop();
  device_.reset();
}

platform::Hwnd BackOfficeSim::handle() const {
  return window_->handle();
}
fs::path BackOfficeSim::exchange_folder() const {
  return exchange_;
}

// May be called while the worker runs. Replies already queued hold their own copy of the old rule.
void BackOfficeSim::AddRule(std::string code, ReplyRule rule) {
  std::lock_guard lock(mutex_);
  rules_.Set(std::move(code), std::move(rule));
}

std::optional<std::string> BackOfficeSim::LoadRules(const fs::path& file_or_folder) {
  std::lock_guard lock(mutex_);
  return rules_.Load(file_or_folder);
}

// A second call while the worker exists does nothing. The tables are copied on the caller's thread
// before the worker starts, so that step is over when Start returns.
void BackOfficeSim::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  Record({Event::Kind::kNote,
          "back office window " + std::to_string(handle()) + ", exchange folder " + exchange_.string(),
          {}});
  CopyTables();  // the tables a back office keeps exported
  thread_ = std::thread([this] { Run(); });
}

// Can be called repeatedly, but not from the worker, which would then join itself. Replies still
// waiting for their delay are not sent.
void BackOfficeSim::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// The device program gets the simulator's window handle as its first argument, ahead of the
// caller's. Any earlier device_ is replaced even when the start fails.
bool BackOfficeSim::StartDevice(const fs::path& program, const std::vector<std::string>& args,
                                std::string* error) {
  std::vector<std::string> argv{std::to_string(handle())};
  argv.insert(argv.end(), args.begin(), args.end());
  device_ = ChildProcess::Start(program, argv, options_.program_folder, error);
  if (!device_) return false;
  Record(
      {Event::Kind::kNote,
       "started " + program.string() + " " + argv.front() + " (pid " + std::to_string(device_->pid()) + ")",
       {}});
  return true;
}

// Returns nullopt both without a device and while it is still running; a timeout of 0 just polls.
std::optional<int> BackOfficeSim::WaitDevice(std::chrono::milliseconds timeout) {
  if (!device_) return std::nullopt;
  const auto code = device_->Wait(timeout);
  if (code) Record({Event::Kind::kNote, "device program ended with exit code " + std::to_string(*code), {}});
  return code;
}

pid_t BackOfficeSim::device_pid() const {
  return device_ ? device_->pid() : 0;
}

platform::Hwnd BackOfficeSim::device_window() const {
  std::lock_guard lock(mutex_);
  return device_window_;
}

// The predicate runs with mutex_ held, so it must read the fields directly and not call a method
// that locks. The result is false if the condition still fails at the time-out.
template <typename Ready>
bool BackOfficeSim::WaitFor(std::chrono::milliseconds timeout, Ready ready) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, ready);
}

platform::Hwnd BackOfficeSim::WaitHello(std::chrono::milliseconds timeout) {
  WaitFor(timeout, [this] { return device_window_ != 0; });
  return device_window();
}

// Hands out each request of a slot once, using a cursor per slot into requests_, which only grows.
// With slots 1, 3, 3 recorded, the first call for slot 3 returns index 1 and leaves the cursor at
// 2, the second returns index 2, and a third waits. The slot is checked first because it indexes
// the cursors.
std::optional<Request> BackOfficeSim::WaitRequest(int slot, std::chrono::milliseconds timeout) {
  if (!shared::IsSlot(slot)) return std::nullopt;
  std::unique_lock lock(mutex_);
  std::optional<Request> found;
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t& i = request_cursor_[slot]; i < requests_.size(); ++i) {
      if (requests_[i].slot == slot) {
        found = requests_[i++];
        return true;
      }
    }
    return false;
  });
  return found;
}

// The count is the total since construction, not since the previous call.
bool BackOfficeSim::WaitLogins(int count, std::chrono::milliseconds timeout) {
  return WaitFor(timeout, [&] { return logins_ >= count; });
}

bool BackOfficeSim::WaitDownloads(int count, std::chrono::milliseconds timeout) {
  return WaitFor(timeout, [&] { return downloads_ >= count; });
}

std::vector<Event> BackOfficeSim::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Request> BackOfficeSim::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The file is written before the message is posted, so the device finds it when the message
// arrives.
bool BackOfficeSim::SendShortMessage(const shared::ShortMessage& message) {
  if (!shared::WriteShortMessage(exchange_, message)) {
    Record({Event::Kind::kNote, "cannot write DX.TXT", {}});
    return false;
  }
  Record({Event::Kind::kFileWritten,
          FileName(shared::ShortMessageFile(exchange_)),
          {shared::FormatShortMessage(message)}});
  return Post(shared::BO_SHORT_MESSAGE, "BO_SHORT_MESSAGE");
}

bool BackOfficeSim::SendShow() {
  return Post(shared::BO_SHOW, "BO_SHOW");
}
bool BackOfficeSim::SendClosing() {
  return Post(shared::BO_CLOSING, "BO_CLOSING");
}

// Due replies are looked at after every message, so a steady stream of messages cannot hold them
// back.
void BackOfficeSim::Run() {
  while (!stop_) {
    if (auto message = window_->Receive(UntilNextDue())) Handle(*message);
    AnswerDue();
  }
}

// Every message is recorded, but only WM_BACKOFFICE is acted on. A later hello replaces the device
// window, and replies go to the new one.
void BackOfficeSim::Handle(const platform::WindowMessage& message) {
  Record({Event::Kind::kReceived, "<- " + Describe(message), {}});
  if (message.message != shared::WM_BACKOFFICE) return;
  const std::int64_t code = message.lparam;
  if (shared::IsSlot(code)) {
    OnSlot(static_cast<int>(code));
  } else if (code == shared::BO_LOGIN) {
    OnLogin();
  } else if (code == shared::BO_DOWNLOAD_DATA) {
    OnDownload();
  } else if (IsHello(code)) {
    std::lock_guard lock(mutex_);
    device_window_ = platform::ParseHandle(code).value_or(0);
    changed_.notify_all();
  } else {
    Record({Event::Kind::kNote, "ignored: unknown code", {}});
  }
}

void BackOfficeSim::OnSlot(int slot) {
  const fs::path file = shared::RequestFile(exchange_, slot);
  const auto lines = shared::ReadExchangeLines(file);
  if (!lines) {
    Record({Event::Kind::kNote, "cannot read " + FileName(file) + ": no answer", {}});
    return;
  }
  Record({Event::Kind::kFileRead, FileName(file), *lines});
  Request request{slot, RequestCode(*lines), *lines};
  ReplyRule rule;
  {
    // Record locks mutex_ as well, so this lock must end before the note below. A waiter may see
    // the request before its reply exists.
    std::lock_guard lock(mutex_);
    rule = rules_.Find(request.code);
    requests_.push_back(request);
    changed_.notify_all();
  }
  if (!rule.answer) {
    Record({Event::Kind::kNote, "rule for " + shared::GbkToUtf8(request.code) + ": no answer", {}});
    return;
  }
  // The delay counts from here. Rule and request lines are copied, so later changes to the rules
  // or the request file do not alter this reply.
  pending_.push_back({Clock::now() + rule.delay, slot, rule, *lines});
}

// Unlike a slot request, a login whose file cannot be read is still answered, with an empty
// request.
void BackOfficeSim::OnLogin() {
  const fs::path file = shared::LoginFile(exchange_);
  const auto lines = shared::ReadExchangeLines(file);
  Record({lines ? Event::Kind::kFileRead : Event::Kind::kNote,
          lines ? FileName(file) : "cannot read " + FileName(file),
          lines.value_or(std::vector<std::string>{})});
  ReplyRule rule;
  {
    std::lock_guard lock(mutex_);
    rule = rules_.Find(kLoginRule);
    ++logins_;
    changed_.notify_all();
  }
  if (!rule.answer) {
    Record({Event::Kind::kNote, "login rule: no answer", {}});
    return;
  }
  // Slot 0 marks the login reply; Answer picks file and code by it.
  pending_.push_back({Clock::now() + rule.delay, 0, rule, lines.value_or(std::vector<std::string>{})});
}

// Answered at once, without a rule. Tables come before the message so that the device can read
// them, and the count rises last, so WaitDownloads returns only after the post was tried.
void BackOfficeSim::OnDownload() {
  CopyTables();
  Post(shared::BO_DOWNLOAD_DATA, "BO_DOWNLOAD_DATA");
  std::lock_guard lock(mutex_);
  ++downloads_;
  changed_.notify_all();
}

// Copies the regular files directly inside the data folder. A file that fails is noted and the
// rest still go through.
void BackOfficeSim::CopyTables() {
  std::error_code ec;
  if (!options_.data_folder.empty()) {
    for (const auto& entry : fs::directory_iterator(options_.data_folder, ec)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = FileName(entry.path());
      const auto bytes = platform::ReadWholeFile(entry.path(), kMaxTableFileBytes);
      if (bytes && platform::WriteFileAtomic(platform::ResolveNoCase(exchange_, name), *bytes,
                                             platform::Durability::kTransient)) {
        Record({Event::Kind::kFileWritten, name, {}});
      } else {
        Record({Event::Kind::kNote, "cannot copy " + name, {}});
      }
    }
    // If the folder cannot be opened, the loop body never runs and ec still holds the reason.
    if (ec) Record({Event::Kind::kNote, "cannot list " + options_.data_folder.string(), {}});
  }
}

// The message is posted only after the reply file was written; a failed write leaves the device
// without either.
void BackOfficeSim::Answer(const Pending& pending) {
  const std::vector<std::string> lines = pending.rule.ReplyLines(pending.request);
  const bool login = pending.slot == 0;
  const fs::path file = login ? shared::LoginFile(exchange_) : shared::ReplyFile(exchange_, pending.slot);
  const bool written = shared::WriteExchangeLines(file, lines, pending.rule.utf16);
  if (!written) {
    Record({Event::Kind::kNote, "cannot write " + FileName(file), {}});
    return;
  }
  Record({Event::Kind::kFileWritten, FileName(file) + (pending.rule.utf16 ? " (UTF-16LE)" : ""), lines});
  if (!pending.rule.post) {
    Record({Event::Kind::kNote, "rule: reply written, no message", {}});
    return;
  }
  const std::int64_t code = login ? shared::BO_LOGIN : pending.slot;
  Post(code, CodeName(code, false));
}

// With replies due at 10, 30 and 20 ms and now at 20, sorting gives 10, 20, 30; the first two are
// answered and 30 stays. The stable sort keeps arrival order for equal times.
void BackOfficeSim::AnswerDue() {
  const auto now = Clock::now();
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Pending& a, const Pending& b) { return a.due < b.due; });
  const auto due_end =
      std::find_if(pending_.begin(), pending_.end(), [now](const Pending& p) { return p.due > now; });
  std::vector<Pending> due(pending_.begin(), due_end);
  pending_.erase(pending_.begin(), due_end);
  for (const Pending& pending : due) Answer(pending);
}

// Rounding up matters: 0.4 ms left becomes 1 ms, where truncation would give 0 and make the worker
// spin. Overdue replies give 0, and one due in 300 ms leaves the wait at 50.
std::chrono::milliseconds BackOfficeSim::UntilNextDue() const {
  auto wait = kIdlePoll;
  const auto now = Clock::now();
  for (const Pending& pending : pending_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.due - now);
    wait = std::clamp(left, std::chrono::milliseconds(0), wait);
  }
  return wait;
}

// The window is 0 until the first hello. A failed post is recorded as dropped.
bool BackOfficeSim::Post(std::int64_t code, std::string_view what) {
  const platform::Hwnd to = device_window();
  const bool posted = platform::PostMessage(to, shared::WM_BACKOFFICE, 0, code);
  Record({Event::Kind::kPosted,
          "-> WM_BACKOFFICE wParam=0 lParam=" + std::to_string(code) + " (" + std::string(what) +
              ") to window " + std::to_string(to) + (posted ? "" : ": dropped"),
          {}});
  return posted;
}

// The log callback runs under mutex_, which keeps the lines of one event together; it must not
// call back into a method that locks.
void BackOfficeSim::Record(Event event) {
  std::lock_guard lock(mutex_);
  if (options_.log) {
    const char* prefix = "";
    switch (event.kind) {
      case Event::Kind::kFileRead:
        prefix = "read ";
        break;
      case Event::Kind::kFileWritten:
        prefix = "wrote ";
        break;
      default:
        break;
    }
    options_.log(TimeStamp() + " " + prefix + event.text);
    for (const std::string& line : event.lines) options_.log("    | " + shared::GbkToUtf8(line));
  }
  events_.push_back(std::move(event));
  changed_.notify_all();
}

}  // namespace back_office_sim
