// DeviceProgram: what every device program does between its start and its orderly stop, free of any window
// toolkit. It applies the program's second-start rule, binds the program's message window and claims its
// title, clears what a killed copy left behind (dead window sockets, half-written temporary files), greets
// the back office with BO_HELLO, receives messages on a thread of its own, and turns WM_CLOSE, SIGTERM and
// SIGINT into one close call. Each program's ui/ (or main) joins the close call to its own main loop; the
// core stays Qt-free.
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
#include <vector>

#include "platform/clock.h"
#include "platform/poll_thread.h"
#include "platform/window_claim.h"
#include "platform/winmsg.h"

namespace shared {

// The system command a second start posts to bring the running copy forward.
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uint64_t SC_MINIMIZE = 0xF020;
inline constexpr std::uint64_t SC_RESTORE = 0xF120;

// What a start does while another copy of the program runs.
enum class SecondStart {
  kRunsBeside,     // the title is claimed when free; a running copy changes nothing
  kEnds,           // the new start ends at once and leaves the running copy alone
  kBringsForward,  // the new start posts WM_SYSCOMMAND/SC_RESTORE to the copy holding the title, then ends
  kHandsOver,      // the new start posts WM_NEW_OWNER (wParam: its back-office handle, when it was given
                   // one) to the copy holding the title, then ends
  kTakesOver,      // the new start takes the take-over claim and tells the copy that held it to close; of
                   // copies started together, the last to take the claim is the one that runs
};

struct DeviceProgramOptions {
  std::string title;  // UTF-8 window title that others find the program by; empty: no claim
  SecondStart second_start = SecondStart::kRunsBeside;
  std::string takeover_name;                      // kTakesOver: the claim every copy takes over
  std::chrono::milliseconds takeover_wait{1000};  // kTakesOver: how long the new start gives the running
                                                  // copy to let go (on `clock`)
  // From the command line; nullopt: none was given. 0 ("0" given): not known yet.
  std::optional<platform::Hwnd> back_office;
  platform::Hwnd window = 0;          // the window's handle; 0: any free one
  bool hello_carries_window = false;  // BO_HELLO's wParam: the window's handle, else 0
  bool stop_on_signals = false;       // SIGTERM and SIGINT close the program like WM_CLOSE
  platform::Clock* clock = nullptr;   // nullptr: the real clock
  // Where the program writes files whole: the temporary files a copy killed mid-write left there are
  // removed once the start is known to run. Names are relative to `program_folder` ("" is the folder
  // itself) and found ignoring ASCII case.
  std::filesystem::path program_folder;
  std::vector<std::string> written_folders;
};

class DeviceProgram {
 public:
  enum class StartResult { kRunning, kSecondStartEnds };

  explicit DeviceProgram(DeviceProgramOptions options);
  ~DeviceProgram();  // Stop()
  DeviceProgram(const DeviceProgram&) = delete;
  DeviceProgram& operator=(const DeviceProgram&) = delete;

  // Every message but WM_CLOSE, called on the receive thread. Set before Listen.
  void SetMessageHandler(std::function<void(const platform::WindowMessage&)> handler);
  // WM_CLOSE, SIGTERM, SIGINT and a take-over by a newer copy: the program's orderly stop begins. Called
  // once, on the receive thread, which must not call Stop(): the handler hands the stop to the main loop.
  // Set before Listen.
  void SetCloseHandler(std::function<void()> handler);
  // For programs without a main loop of their own: blocks until a close was requested.
  void WaitForClose();

  // Claim, then Listen.
  StartResult Start();
  // Applies the second-start rule, binds the window, claims the title and removes what killed copies
  // left behind. kSecondStartEnds: this start must end (it left the running copy as the rule says and
  // touched no file). Messages wait in the window until Listen, so a program may build its window in
  // between. Throws std::system_error when the window cannot be bound.
  StartResult Claim();
  // Starts the receive thread (and the stop signals). After a Claim that gave kRunning.
  void Listen();
  // For a start that will not run (its command line says so): the running copy, when there is one, still
  // gets what the second-start rule tells it. True when a copy holds the title.
  bool TellRunningCopy();
  // Posts BO_HELLO (WM_BACKOFFICE, lParam: our window) to the back office when it is known.
  bool Hello();
  // Ends the receive thread, removes the window socket and gives the claim up. Safe to call twice; not
  // from the receive thread.
  void Stop();

  platform::Hwnd Window() const { return window_ ? window_->handle() : 0; }
  platform::Hwnd BackOffice() const { return back_office_.load(); }
  void SetBackOffice(platform::Hwnd handle) { back_office_ = handle; }
  bool CloseRequested() const { return close_requested_.load(); }

 private:
  bool Exclusive() const;
  // Tells the copy holding the title what the rule says a second start tells it.
  void Tell(platform::Hwnd running);
  StartResult TakeOver();
  void RemoveLeftovers();
  void OnReady(std::size_t index);
  void RequestClose();

  DeviceProgramOptions options_;
  platform::Clock& clock_;
  std::atomic<platform::Hwnd> back_office_;
  std::unique_ptr<platform::MessageWindow> window_;
  std::unique_ptr<platform::WindowClaim> claim_;
  std::unique_ptr<platform::WindowClaim> takeover_;
  std::function<void(const platform::WindowMessage&)> on_message_;
  std::function<void()> on_close_;
  std::atomic<bool> close_requested_{false};
  bool signals_installed_ = false;
  platform::PollThread receiver_;
  std::mutex mutex_;
  std::condition_variable closed_;
};

}  // namespace shared
