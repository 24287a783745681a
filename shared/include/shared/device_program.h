// DeviceProgram: what every device program does between its start and its orderly stop, free of any window
// toolkit. It binds the program's message window, claims the window title for the single-instance rule and
// applies the program's second-start rule, greets the back office with BO_HELLO, receives messages on a
// thread of its own, and turns WM_CLOSE, SIGTERM and SIGINT into one close call. Each program's ui/ (or
// main) joins the close call to its own main loop; the core stays Qt-free.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/poll_thread.h"
#include "platform/window_claim.h"
#include "platform/winmsg.h"

namespace shared {

// The window handle in command-line argument `index` (0: the first after the program name), written in
// decimal; 0 when the argument is missing or not a number.
platform::Hwnd HandleArgument(const std::vector<std::string>& args, std::size_t index);

// What a start does while another copy holds the program's window title.
enum class SecondStart {
  kRunsBeside,  // the title is claimed when free; a running copy changes nothing
  kEnds,        // the new start ends at once and leaves the running copy alone
  kHandsOver,   // the new start posts WM_NEW_OWNER (wParam: its back-office handle, when it has one), then
                // ends
  kTakesOver,   // the new start signals the take-over event and waits; the running copy closes itself
};

struct DeviceProgramOptions {
  std::string title;  // UTF-8 window title that others find the program by; empty: no claim
  SecondStart second_start = SecondStart::kRunsBeside;
  std::string takeover_event;                     // kTakesOver: the named event both copies open
  std::chrono::milliseconds takeover_wait{1000};  // kTakesOver: how long the new start waits (on `clock`)
  platform::Hwnd back_office = 0;                 // from the command line; 0: not known (yet)
  platform::Hwnd window = 0;                      // the window's handle; 0: any free one
  bool hello_carries_window = false;              // BO_HELLO's wParam: the window's handle, else 0
  bool stop_on_signals = false;                   // SIGTERM and SIGINT close the program like WM_CLOSE
  platform::Clock* clock = nullptr;               // nullptr: the real clock
};

class DeviceProgram {
 public:
  enum class StartResult { kRunning, kSecondStartEnds };

  explicit DeviceProgram(DeviceProgramOptions options);
  ~DeviceProgram();  // Stop()
  DeviceProgram(const DeviceProgram&) = delete;
  DeviceProgram& operator=(const DeviceProgram&) = delete;

  // Every message but WM_CLOSE, called on the receive thread. Set before Start.
  void SetMessageHandler(std::function<void(const platform::WindowMessage&)> handler);
  // WM_CLOSE, SIGTERM, SIGINT and a take-over by a newer copy: the program's orderly stop begins. Called
  // once, on the receive thread, which must not call Stop(): the handler hands the stop to the main loop.
  // Set before Start.
  void SetCloseHandler(std::function<void()> handler);
  // For programs without a main loop of their own: blocks until a close was requested.
  void WaitForClose();

  // Applies the second-start rule, binds the window, claims the title, starts the receive thread.
  // kSecondStartEnds: another copy holds the title and this start must end (nothing was bound). A program
  // that brings the running copy forward looks it up with platform::FindWindowByTitle first.
  // Throws std::system_error when the window cannot be bound.
  StartResult Start();
  // Posts BO_HELLO (WM_BACKOFFICE, lParam: our window) to the back office when it is known.
  bool Hello();
  // Ends the receive thread, removes the window socket and gives the claim up. Safe to call twice; not
  // from the receive thread.
  void Stop();

  platform::Hwnd Window() const { return window_ ? window_->handle() : 0; }
  platform::Hwnd BackOffice() const { return back_office_.load(); }
  void SetBackOffice(platform::Hwnd handle) { back_office_ = handle; }
  bool CloseRequested() const { return close_requested_.load(); }
  // Claims `title` (after Start, when the title becomes known only later); false when a live copy holds it.
  bool ClaimTitle(const std::string& title);

 private:
  bool HandOver(platform::Hwnd running);
  void OnReady(std::size_t index);
  void RequestClose();

  DeviceProgramOptions options_;
  platform::Clock& clock_;
  std::atomic<platform::Hwnd> back_office_;
  std::unique_ptr<platform::MessageWindow> window_;
  std::unique_ptr<platform::WindowClaim> claim_;
  std::unique_ptr<platform::NamedEvent> takeover_;
  std::function<void(const platform::WindowMessage&)> on_message_;
  std::function<void()> on_close_;
  std::atomic<bool> close_requested_{false};
  bool signals_installed_ = false;
  platform::PollThread receiver_;
  std::mutex mutex_;
  std::condition_variable closed_;
};

}  // namespace shared
