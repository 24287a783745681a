#include "shared/device_program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/errors.h"
#include "platform/files.h"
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

DeviceProgram::DeviceProgram(DeviceProgramOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : platform::RealClock()),
      back_office_(options_.back_office.value_or(0)) {}

DeviceProgram::~DeviceProgram() {
  Stop();
}

void DeviceProgram::SetMessageHandler(std::function<void(const platform::WindowMessage&)> handler) {
  on_message_ = std::move(handler);
}

void DeviceProgram::SetCloseHandler(std::function<void()> handler) {
  on_close_ = std::move(handler);
}

bool DeviceProgram::Exclusive() const {
  const SecondStart rule = options_.second_start;
  return rule == SecondStart::kEnds || rule == SecondStart::kBringsForward || rule == SecondStart::kHandsOver;
}

void DeviceProgram::Tell(platform::Hwnd running) {
  if (running == 0) return;
  if (options_.second_start == SecondStart::kBringsForward) {
    platform::PostMessage(running, WM_SYSCOMMAND, SC_RESTORE, 0);
  } else if (options_.second_start == SecondStart::kHandsOver && options_.back_office) {
    platform::PostMessage(running, WM_NEW_OWNER, *options_.back_office, 0);
  }
}

bool DeviceProgram::TellRunningCopy() {
  if (!Exclusive() || options_.title.empty()) return false;
  const platform::Hwnd running = platform::FindWindowByTitle(options_.title);
  Tell(running);
  return running != 0;
}

DeviceProgram::StartResult DeviceProgram::Start() {
  const StartResult result = Claim();
  if (result == StartResult::kRunning) Listen();
  return result;
}

DeviceProgram::StartResult DeviceProgram::Claim() {
  if (TellRunningCopy()) return StartResult::kSecondStartEnds;
  // Sockets of killed copies go before we bind: nobody else would ever remove them.
  platform::RemoveDeadWindows();
  window_ = platform::MessageWindow::Create(options_.window);
  if (!window_) throw std::system_error(EADDRINUSE, std::generic_category(), "window handle taken");
  if (options_.second_start == SecondStart::kTakesOver && !options_.takeover_name.empty()) {
    if (TakeOver() == StartResult::kSecondStartEnds) return StartResult::kSecondStartEnds;
  }
  if (!options_.title.empty()) {
    claim_ = platform::WindowClaim::Claim(options_.title, window_->handle());
    // Two copies started at the same moment: the one that lost the claim is the second start.
    if (!claim_ && Exclusive()) {
      Tell(platform::FindWindowByTitle(options_.title));
      window_.reset();
      return StartResult::kSecondStartEnds;
    }
  }
  RemoveLeftovers();
  return StartResult::kRunning;
}

DeviceProgram::StartResult DeviceProgram::TakeOver() {
  // The window is bound first, so a newer copy that takes over from us while we wait can tell us to close.
  platform::Hwnd replaced = 0;
  takeover_ = platform::WindowClaim::TakeOver(options_.takeover_name, window_->handle(), &replaced);
  if (replaced != 0) platform::PostMessage(replaced, WM_CLOSE, 0, 0);
  // The running copy lets go of what it holds (devices, ports) while we wait.
  clock_.SleepFor(options_.takeover_wait);
  if (takeover_ && takeover_->Held()) return StartResult::kRunning;
  // A newer copy started meanwhile and runs in our place; its WM_CLOSE to us goes with our window.
  takeover_.reset();
  window_.reset();
  return StartResult::kSecondStartEnds;
}

void DeviceProgram::RemoveLeftovers() {
  if (options_.program_folder.empty()) return;
  // A temporary file this old was left by a copy that ended mid-write; a younger one may be a write of a
  // copy running beside us.
  constexpr auto kStaleTempAge = std::chrono::minutes(1);
  for (const std::string& name : options_.written_folders) {
    const auto folder =
        name.empty() ? options_.program_folder : platform::ResolveNoCase(options_.program_folder, name);
    platform::RemoveStaleTempFiles(folder, kStaleTempAge);
  }
}

void DeviceProgram::Listen() {
  if (!window_ || receiver_.Running()) return;
  if (options_.stop_on_signals) signals_installed_ = InstallStopSignals();
  receiver_.Start({window_->fd(), signals_installed_ ? g_signal_pipe[0] : -1},
                  [this](std::size_t index) { OnReady(index); });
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
  enum { kWindow, kSignal };
  if (index == kSignal) {
    Drain(g_signal_pipe[0]);
    RequestClose();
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
