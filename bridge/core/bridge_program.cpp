#include "bridge/core/bridge_program.h"

#include <exception>

#include "bridge/core/serial_station_ports.h"
#include "shared/back_office.h"
#include "shared/command_line.h"

namespace bridge {

BridgeProgram::BridgeProgram(std::filesystem::path program_folder, std::string argument,
                             BridgeProgramOptions options)
    : folder_(std::move(program_folder)),
      argument_(std::move(argument)),
      back_office_(platform::ParseHandle(argument_)),
      ports_(options.ports),
      timers_(options.clock ? *options.clock : platform::RealClock()),
      program_([&] {
        shared::DeviceProgramOptions o;
        o.title = kWindowTitle;
        o.second_start = shared::SecondStart::kEnds;
        o.back_office = back_office_;
        o.hello_carries_window = true;
        o.stop_on_signals = true;
        o.clock = options.clock;
        o.program_folder = folder_;
        o.written_folders = {"TXT"};
        return o;
      }()) {
  program_.SetMessageHandler([this](const platform::WindowMessage& message) {
    if (message.message != shared::WM_BACKOFFICE) return;
    ToWindow([this, lparam = message.lparam] { WMBackOffice(lparam); });
  });
  // WM_CLOSE from another process, SIGTERM and SIGINT end the program whatever the back office does.
  program_.SetCloseHandler([this] { ToWindow([this] { window_->EndRequested(); }); });
}

BridgeProgram::~BridgeProgram() {
  Stop();
}

std::optional<StartEnd> BridgeProgram::Claim() {
  // "0" is a number too: the back office is then learned from its first message.
  if (!back_office_) {
    // Nobody to work for; a copy that runs already keeps its place all the same.
    if (program_.TellRunningCopy()) return StartEnd{};
    return StartEnd{shared::kBadCommandLine, "“" + argument_ + "”不是有效的后台窗口句柄（十进制整数）"};
  }
  try {
    if (program_.Claim() == shared::DeviceProgram::StartResult::kSecondStartEnds) return StartEnd{};
  } catch (const std::exception& error) {
    // The message folder cannot be made or written: nobody could reach the window.
    return StartEnd{1, std::string("启动失败：") + error.what()};
  }
  return std::nullopt;
}

void BridgeProgram::Attach(platform::PostQueue& window_queue, BridgeEvents& window) {
  queue_ = &window_queue;
  window_ = &window;
  attached_ = std::make_shared<bool>(true);
  StationPorts* ports = ports_;
  if (!ports) {
    own_ports_ =
        std::make_unique<SerialStationPorts>(window_queue, [this](int port, std::vector<std::uint8_t> chunk) {
          if (!bridge_) return;
          bridge_->OnReceive(port, chunk);
          timers_.RunDue();
        });
    ports = own_ports_.get();
  }
  bridge_ = std::make_unique<Bridge>(folder_, timers_, *ports, window);
  bridge_->SetBackOffice(program_.BackOffice());
  program_.Listen();
}

bool BridgeProgram::Start() {
  std::string problem;
  const bool started = bridge_->Start(&problem);
  // The window shows it and the monitor page has it; whoever started us from a terminal reads it there.
  if (!started) shared::StartFailed(kProgramName, problem);
  program_.Hello();
  return started;
}

void BridgeProgram::Stop() {
  program_.Stop();
  attached_.reset();
  bridge_.reset();
  own_ports_.reset();
  queue_ = nullptr;
  window_ = nullptr;
}

void BridgeProgram::WMBackOffice(std::int64_t lparam) {
  switch (bridge_->OnBackOffice(lparam)) {
    case Bridge::WindowAction::kShow:
      window_->ShowRequested();
      break;
    case Bridge::WindowAction::kClose:
      window_->CloseRequested();
      break;
    case Bridge::WindowAction::kNone:
      break;
  }
  timers_.RunDue();
}

void BridgeProgram::ToWindow(std::function<void()> task) {
  // Called on the receive thread, which Stop ends before anything here goes.
  queue_->Post([attached = std::weak_ptr<bool>(attached_), task = std::move(task)] {
    if (attached.lock()) task();
  });
}

}  // namespace bridge
