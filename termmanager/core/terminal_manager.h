// TerminalManager: the program behind the main window, free of Qt, from its start to its end. It applies
// the build's second-start rule, checks the folders it writes, loads the settings and the port table, opens
// the ports, owns the serial worker and the download, receives the back office's messages (reply notices go
// straight to the worker, the rest to the window's thread), keeps the owner handle and ends the program in
// order.
#pragma once

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/post_queue.h"
#include "platform/winmsg.h"
#include "shared/device_program.h"
#include "termmanager/core/build_profile.h"
#include "termmanager/core/complement_frame_link.h"
#include "termmanager/core/exception_log.h"
#include "termmanager/core/link_test.h"
#include "termmanager/core/menu_download.h"
#include "termmanager/core/msg_serv.h"
#include "termmanager/core/mystream.h"
#include "termmanager/core/read_thread.h"
#include "termmanager/core/terminal_events.h"
#include "termmanager/core/trans_txt.h"
#include "termmanager/core/worker_queue.h"

namespace termmanager {

inline constexpr std::uint32_t WM_LOGIN_ANSWER = 0x0503;
// The main window's title: a second start finds the running copy by it.
inline constexpr const char* kMainTitle = "无线点菜机管理";

// Opens one base-station port; nullptr with `error` set when it cannot be opened or set up.
using PortOpener =
    std::function<std::unique_ptr<platform::SerialLine>(const std::string& name, std::string& error)>;
// Posts a window message to another process, as platform::Post.
using MessagePoster =
    std::function<platform::PostResult(platform::Hwnd, std::uint32_t, std::uint64_t, std::int64_t)>;

struct ManagerOptions {
  std::filesystem::path program_folder;
  const BuildProfile* profile = &BasilonProfile();
  // The back office's window from the command line, the first owner; nullopt: none was given.
  std::optional<platform::Hwnd> back_office;
  platform::Clock* clock = nullptr;     // nullptr: the real clock
  PortOpener open_port;                 // empty: the machine's serial ports at 19200 baud
  MessagePoster post;                   // empty: platform::Post
  std::function<std::tm()> local_time;  // empty: the local time now
  // The text-message server; by default on every address, port 6701, or where TERMMANAGER_MSG_ADDRESS and
  // TERMMANAGER_MSG_PORT say (tests).
  MsgServ::Options msg_serv = MsgServOptionsFromEnvironment();
};

class TerminalManager : public TerminalEvents {
 public:
  // The program's start: Claim; then, once the window is built on the manager, ConnectWindow, StartUp and
  // Resume. Tests may skip the claim: the manager then receives no messages of its own.
  explicit TerminalManager(ManagerOptions options);
  TerminalManager(ManagerOptions options, TerminalEvents& window);
  ~TerminalManager() override;
  TerminalManager(const TerminalManager&) = delete;
  TerminalManager& operator=(const TerminalManager&) = delete;

  // For a start whose command line names no back office: the running copy, when there is one, still gets
  // what the build's second-start rule tells it. True when a copy runs.
  bool TellRunningCopy();
  enum class Start { kRunning, kSecondStartEnds, kFailed };
  // The build's second-start rule, the program's window and title, what killed copies left; then the
  // program folder, TXT (when there is one) and the settings file are checked. kSecondStartEnds: the
  // running copy was told, and this start ends without touching a file. kFailed: `failure` (UTF-8) says
  // why, the log has it where it can be written, and the window and the title are given up again.
  Start Claim(std::string* failure);
  // The window's events, and the queue whose tasks run on the window's thread: what other programs ask of
  // the window reaches it there. Before StartUp; nothing reaches the window after End.
  void ConnectWindow(TerminalEvents& window, platform::PostQueue& window_thread);

  // Start-up: after a claim the messages are received and the owner greeted; then settings, Del*.MB, port
  // table, ports opened, worker created (not yet running), text-message server.
  void StartUp();
  // The end of start-up: the worker runs.
  void Resume();
  // Stops the worker (every wait wakes), the text-message server and the receiving of messages, closes the
  // ports, gives the window and the title up and posts WM_CLOSE to the owner.
  void End();

  void SetWindow(platform::Hwnd window) { window_ = window; }
  platform::Hwnd Owner() const { return owner_; }
  void SetOwner(platform::Hwnd owner) { owner_ = owner; }
  // BO_HELLO to the owner: wParam = lParam = our window.
  bool Hello();

  // What the window has to do after a WM_BACKOFFICE. The short-message file is taken here, too.
  enum class Dispatch { kNone, kLoginAnswer, kShortMessage, kShow };
  Dispatch OnBackOffice(std::uint64_t wparam, std::int64_t lparam);
  // WM_NEW_OWNER: the owner := wParam; a new owner is greeted.
  void OnNewOwner(std::uint64_t wparam);

  // The no-answer interval: the setting and what the edit does with a new text.
  int IntervalSetting() const;
  IntervalEdit EditInterval(std::string_view text);

  // Link test (window thread): start with the ticked terminals of `port`, or stop a running test.
  enum class TestStart { kStarted, kStopped, kDownloadRunning, kNoTerminals };
  TestStart StartOrStopTest(const std::string& port, std::vector<std::string> terminals);
  bool TestRunning() const { return worker_ && worker_->State() == WorkerState::kLinkTest; }
  // The port the text-message server listens on; 0 when it could not start.
  std::uint16_t msg_serv_port() const { return msg_serv_ ? msg_serv_->port() : 0; }

  // Download (window thread). Refusals come back as the message box texts.
  enum class DownloadStart { kStarted, kStopping, kTestRunning, kNoTerminals, kNoTables };
  DownloadStart StartOrStopDownload(const std::string& port, std::vector<std::string> terminals,
                                    const std::set<int>& ticked_tags);
  bool DownloadRunning() const { return download_ && download_->Running(); }

  TReadThread& worker() { return *worker_; }
  const BuildProfile& profile() const { return *options_.profile; }
  std::filesystem::path exchange_folder() const;
  ComplementFrameLink& link() { return link_; }
  std::filesystem::path LogFile() const { return exception_log_.log_file(); }
  // The one log of unexpected errors: the worker's and the port code's reports, and the window thread's.
  ExceptionLog& exception_log() { return exception_log_; }

 private:
  // TerminalEvents: the worker's reports, forwarded to the window; assertions also go to the log file.
  void FrameLogged(const std::string& line) override { window_events_->FrameLogged(line); }
  void ResponseTime(const std::string& text) override { window_events_->ResponseTime(text); }
  void PortFailed(const std::string& message) override { window_events_->PortFailed(message); }
  void MonitorChanged() override { window_events_->MonitorChanged(); }
  void Assertion(const std::string& message, const std::string& unit) override;
  void DownloadRow(const std::string& number, const std::string& text) override {
    window_events_->DownloadRow(number, text);
  }
  void DownloadFinished() override { window_events_->DownloadFinished(); }
  void TestResult(const std::string& number, int code) override { window_events_->TestResult(number, code); }
  void Notice(const std::string& title, const std::string& text) override {
    window_events_->Notice(title, text);
  }

  // Why the start cannot go on with these folders and this settings file; empty when it can.
  std::string CheckFiles() const;
  // A message from another program, on the receive thread.
  void OnMessage(const platform::WindowMessage& message);
  // The part of OnBackOffice that holds for any thread: the owner learned, the worker's notices queued.
  Dispatch Route(std::uint64_t wparam, std::int64_t lparam);
  void TakeShortMessage();
  void ToWindow(std::function<void()> task);
  void DeleteDelFiles();
  void OnNudge(const std::string& from, const std::string& text);

  ManagerOptions options_;
  TerminalEvents* window_events_;
  platform::PostQueue* window_thread_ = nullptr;
  platform::Clock& clock_;
  std::atomic<platform::Hwnd> owner_{0};
  platform::Hwnd window_ = 0;
  WorkerQueue queue_;
  ComplementFrameLink link_;
  std::unique_ptr<TTransTxt> trans_;
  std::unique_ptr<MenuDownload> download_;
  std::unique_ptr<TReadThread> worker_;
  std::unique_ptr<LinkTest> link_test_;
  std::unique_ptr<MsgServ> msg_serv_;
  int interval_setting_ = 60;
  bool ended_ = false;
  ExceptionLog exception_log_;
  // Last: its receive thread ends before anything it hands messages to goes.
  shared::DeviceProgram program_;
};

}  // namespace termmanager
