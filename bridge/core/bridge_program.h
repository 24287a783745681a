// BridgeProgram: Pellgrin from its start to its orderly stop. Before any window exists it reads the back
// office's handle from the command line and applies the second-start rule (a second copy ends silently),
// binds the message window and claims the title. Once the window exists it builds the bridge behind it,
// runs the start of the exchange folder and the stations, greets the back office, and hands each message
// of the back office to the bridge on the window's thread; the window gets only what it shows or closes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/core/bridge.h"
#include "bridge/core/bridge_events.h"
#include "bridge/core/station_ports.h"
#include "bridge/core/timer_queue.h"
#include "platform/clock.h"
#include "platform/post_queue.h"
#include "platform/winmsg.h"
#include "shared/device_program.h"

namespace bridge {

inline constexpr const char* kProgramName = "Pellgrin";
inline constexpr const char* kWindowTitle = "无线点菜机系统";

struct BridgeProgramOptions {
  platform::Clock* clock = nullptr;  // nullptr: the real clock
  StationPorts* ports = nullptr;     // nullptr: the machine's serial ports
};

// How a start that does not run ends: the status, and the UTF-8 text that says why (empty: it ends
// silently, as a second start does).
struct StartEnd {
  int status = 0;
  std::string text;
  bool operator==(const StartEnd&) const = default;
};

class SerialStationPorts;

class BridgeProgram {
 public:
  // `argument`: the command line's first argument, the back office's window handle in decimal.
  BridgeProgram(std::filesystem::path program_folder, std::string argument,
                BridgeProgramOptions options = {});
  ~BridgeProgram();  // Stop()
  BridgeProgram(const BridgeProgram&) = delete;
  BridgeProgram& operator=(const BridgeProgram&) = delete;

  // Before the window: nullopt when this start runs (its message window is bound and the title claimed);
  // otherwise how it ends. A start that ends has touched no file.
  std::optional<StartEnd> Claim();
  // On the window's thread, once the window exists: the bridge behind `window`, with the received port
  // data and the back office's messages handed to that thread through `window_queue`.
  void Attach(platform::PostQueue& window_queue, BridgeEvents& window);
  // The start of the exchange folder, its files and the stations, then BO_HELLO. A folder that is missing
  // or cannot be written is shown, logged and said on standard error, and the program goes on without
  // stations; false then.
  bool Start();
  // No message reaches the window any more, the ports are closed and the bridge is gone; the message window
  // and the title claim are given up. Safe to call twice; the window calls it when it goes.
  void Stop();

  // A WM_BACKOFFICE from the back office (window thread).
  void WMBackOffice(std::int64_t lparam);

  Bridge& bridge() { return *bridge_; }
  TimerQueue& timers() { return timers_; }
  platform::Hwnd Window() const { return program_.Window(); }

 private:
  void ToWindow(std::function<void()> task);

  std::filesystem::path folder_;
  std::string argument_;
  std::optional<platform::Hwnd> back_office_;
  StationPorts* ports_;
  TimerQueue timers_;
  shared::DeviceProgram program_;
  platform::PostQueue* queue_ = nullptr;
  BridgeEvents* window_ = nullptr;
  std::unique_ptr<SerialStationPorts> own_ports_;
  std::unique_ptr<Bridge> bridge_;
  std::shared_ptr<bool> attached_;  // what was handed to the window's thread runs only while it lives
};

}  // namespace bridge
