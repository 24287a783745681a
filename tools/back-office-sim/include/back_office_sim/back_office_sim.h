// The outside back office, played for tests and the demo: it owns a window, answers the device program's
// WM_BACKOFFICE messages from reply rules, and records every message and file it sees.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "back_office_sim/child_process.h"
#include "back_office_sim/reply_rules.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"

namespace back_office_sim {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct SimOptions {
  fs::path program_folder;  // the device program's folder; the exchange folder is its "TXT"
  fs::path data_folder;  // table files copied into the exchange folder at Start and on BO_DOWNLOAD_DATA (may
                         // be empty)
  platform::Hwnd handle = 0;  // 0: a fresh handle
  // Every log line (UTF-8, no line end); called on the simulator's thread.
  std::function<void(const std::string&)> log;
};

struct Event {
  enum class Kind { kReceived, kPosted, kFileRead, kFileWritten, kNote };
  Kind kind;
  std::string text;                // UTF-8: the message, or the file name
  std::vector<std::string> lines;  // file contents (GBK)
};

struct Request {
  int slot = 0;
  std::string code;                // GBK
  std::vector<std::string> lines;  // GBK, as read from T<n>.TXT
};

class BackOfficeSim {
 public:
  // Throws std::system_error when the window handle of the options is taken by a live window.
  explicit BackOfficeSim(SimOptions options);
  ~BackOfficeSim();  // stops the thread, ends a device program still running
  BackOfficeSim(const BackOfficeSim&) = delete;
  BackOfficeSim& operator=(const BackOfficeSim&) = delete;

  platform::Hwnd handle() const;
  fs::path exchange_folder() const;
  RuleBook& rules() { return rules_; }  // change only while stopped, or through AddRule
  void AddRule(std::string code, ReplyRule rule);
  std::optional<std::string> LoadRules(const fs::path& file_or_folder);

  // Serves messages on a thread of its own until Stop.
  void Start();
  void Stop();

  // Starts `program` with this window's handle as first argument and `args` after it, in the program folder.
  bool StartDevice(const fs::path& program, const std::vector<std::string>& args, std::string* error);
  // The device program's exit code once it has ended (nullopt while it runs after `timeout`).
  std::optional<int> WaitDevice(std::chrono::milliseconds timeout);
  // The device program's process id (0 before StartDevice).
  pid_t device_pid() const;

  // The window announced by BO_HELLO (0 until then).
  platform::Hwnd device_window() const;
  platform::Hwnd WaitHello(std::chrono::milliseconds timeout);
  // The next request on `slot` not yet returned by this call.
  std::optional<Request> WaitRequest(int slot, std::chrono::milliseconds timeout);
  // Waits until `count` logins / downloads have been answered in all.
  bool WaitLogins(int count, std::chrono::milliseconds timeout);
  bool WaitDownloads(int count, std::chrono::milliseconds timeout);
  std::vector<Event> events() const;
  std::vector<Request> requests() const;

  // Commands to the device program (posted to the announced window).
  bool SendShortMessage(const shared::ShortMessage& message);  // writes DX.TXT, then posts BO_SHORT_MESSAGE
  bool SendShow();
  bool SendClosing();

 private:
  struct Pending {
    Clock::time_point due;
    int slot;  // 0 for a login answer
    ReplyRule rule;
    std::vector<std::string> request;
  };

  void Run();
  void Handle(const platform::WindowMessage& message);
  void OnSlot(int slot);
  void OnLogin();
  void OnDownload();
  void CopyTables();
  void Answer(const Pending& pending);
  void AnswerDue();
  std::chrono::milliseconds UntilNextDue() const;
  bool Post(std::int64_t code, std::string_view what);
  void Record(Event event);
  template <typename Ready>
  bool WaitFor(std::chrono::milliseconds timeout, Ready ready);

  SimOptions options_;
  fs::path exchange_;
  std::unique_ptr<platform::MessageWindow> window_;
  RuleBook rules_;
  std::unique_ptr<ChildProcess> device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;  // guards what follows, and rules_ while running
  std::condition_variable changed_;
  platform::Hwnd device_window_ = 0;
  std::vector<Event> events_;
  std::vector<Request> requests_;
  std::size_t request_cursor_[shared::kLastSlot + 1] = {};
  std::vector<Pending> pending_;  // touched by the serving thread only
  int logins_ = 0;
  int downloads_ = 0;
};

}  // namespace back_office_sim
