#include "shared/device_program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/errors.h"
#include "shared/back_office.h"
#include "shared/exchange_cycle.h"

namespace shared {

namespace {

// SIGTERM and SIGINT reach the receive thread through a pipe: writing to it is all a handler may safely do.
int g_signal_pipe[2] = {-1, -1};
struct sigaction g_old_term {};
struct sigaction g_old_int {};
std::atomic<bool> g_signals_taken{false};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

// One program per process owns the signals; a second asking gets false and goes without.
bool InstallStopSignals() {
  if (g_signals_taken.exchange(true)) return false;
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_signals_taken = false;
    platform::ThrowErrno("signal pipe");
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &g_old_term);
  ::sigaction(SIGINT, &action, &g_old_int);
  return true;
}

void RemoveStopSignals() {
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  ::sigaction(SIGINT, &g_old_int, nullptr);
  for (int& fd : g_signal_pipe) {
    ::close(fd);
    fd = -1;
  }
  g_signals_taken = false;
}

void Drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

platform::Hwnd HandleArgument(const std::vector<std::string>& args, std::size_t index) {
  return index < args.size() ? platform::ParseHandle(args[index]) : 0;
}

DeviceProgram::DeviceProgram(DeviceProgramOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : platform::RealClock()),
      back_office_(options_.back_office) {}

DeviceProgram::~DeviceProgram() {
  Stop();
}

void DeviceProgram::SetMessageHandler(std::function<void(const platform::WindowMessage&)> handler) {
  on_message_ = std::move(handler);
}

void DeviceProgram::SetCloseHandler(std::function<void()> handler) {
  on_close_ = std::move(handler);
}

bool DeviceProgram::HandOver(platform::Hwnd running) {
  if (options_.second_start == SecondStart::kHandsOver && options_.back_office != 0) {
    platform::PostMessage(running, WM_NEW_OWNER, options_.back_office, 0);
  }
  return true;
}

DeviceProgram::StartResult DeviceProgram::Start() {
  const SecondStart rule = options_.second_start;
  const bool exclusive = rule == SecondStart::kEnds || rule == SecondStart::kHandsOver;
  if (exclusive && !options_.title.empty()) {
    if (const platform::Hwnd running = platform::FindWindowByTitle(options_.title)) {
      HandOver(running);
      return StartResult::kSecondStartEnds;
    }
  }
  if (rule == SecondStart::kTakesOver && !options_.takeover_event.empty()) {
    // The running copy waits on this event and closes when it is set; we give it the time to let go.
    takeover_ = platform::NamedEvent::Open(options_.takeover_event);
    takeover_->Set();
    clock_.SleepFor(options_.takeover_wait);
    takeover_->Reset();
  }
  window_ = platform::MessageWindow::Create(options_.window);
  if (!window_) throw std::system_error(EADDRINUSE, std::generic_category(), "window handle taken");
  if (!options_.title.empty()) {
    claim_ = platform::WindowClaim::Claim(options_.title, window_->handle());
    // Two copies started at the same moment: the one that lost the claim is the second start.
    if (!claim_ && exclusive) {
      if (const platform::Hwnd running = platform::FindWindowByTitle(options_.title)) HandOver(running);
      window_.reset();
      return StartResult::kSecondStartEnds;
    }
  }
  if (options_.stop_on_signals) signals_installed_ = InstallStopSignals();
  receiver_.Start(
      {window_->fd(), signals_installed_ ? g_signal_pipe[0] : -1, takeover_ ? takeover_->fd() : -1},
      [this](std::size_t index) { OnReady(index); });
  return StartResult::kRunning;
}

bool DeviceProgram::ClaimTitle(const std::string& title) {
  if (!window_ || title.empty()) return false;
  claim_.reset();
  claim_ = platform::WindowClaim::Claim(title, window_->handle());
  return claim_ != nullptr;
}

bool DeviceProgram::Hello() {
  const platform::Hwnd to = back_office_.load();
  if (to == 0 || !window_) return false;
  const platform::Hwnd own = window_->handle();
  return PostHello(to, own, options_.hello_carries_window ? own : 0);
}

void DeviceProgram::RequestClose() {
  {
    std::lock_guard lock(mutex_);
    if (close_requested_.exchange(true)) return;
  }
  closed_.notify_all();
  if (on_close_) on_close_();
}

void DeviceProgram::WaitForClose() {
  std::unique_lock lock(mutex_);
  closed_.wait(lock, [this] { return close_requested_.load(); });
}

void DeviceProgram::OnReady(std::size_t index) {
  enum { kWindow, kSignal, kTakeover };
  if (index == kSignal) {
    Drain(g_signal_pipe[0]);
    RequestClose();
  } else if (index == kTakeover) {
    if (takeover_->Wait(std::chrono::milliseconds(0))) RequestClose();
  } else {
    // One message a wake: poll comes back at once while more wait, and a lone message costs no second read.
    if (const auto message = window_->TryReceive()) {
      if (message->message == WM_CLOSE) {
        RequestClose();
      } else if (on_message_) {
        on_message_(*message);
      }
    }
  }
}

void DeviceProgram::Stop() {
  receiver_.Stop();
  if (signals_installed_) {
    RemoveStopSignals();
    signals_installed_ = false;
  }
  claim_.reset();
  takeover_.reset();
  window_.reset();
  // Wakes a WaitForClose that would otherwise outlive the program.
  {
    std::lock_guard lock(mutex_);
    close_requested_ = true;
  }
  closed_.notify_all();
}

}  // namespace shared
