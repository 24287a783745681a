// ReportCycle: the report service's work without its window: the settings it holds, the busy flag, the
// report timer on an injectable clock and the report cycle itself, which writes one log row per outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "wanreport/core/directory_client.h"
#include "wanreport/core/wendaro_settings.h"

namespace wanreport {

// The log list: one row per outcome. `msg` is GBK; `itype` 1 for a step that succeeded, -1 for a failure
// or a missing setting. The receiver stamps the local time.
class ReportLogSink {
 public:
  virtual ~ReportLogSink() = default;
  virtual void wf_addlog(const std::string& msg, int itype) = 0;
};

class ReportCycle {
 public:
  ReportCycle(DirectoryClient& client, ReportLogSink& log, platform::Clock& clock = platform::RealClock());

  // The settings part of wf_loadsettings: takes the account, password and interval, and starts the
  // report timer afresh (an interval of 0 or less stops it).
  void LoadSettings(const WendaroSettings& settings);

  // One report cycle; dropped while a cycle runs or the settings window is open.
  void Run();
  // The timer: runs a cycle when a whole interval has passed since the timer started or last fired.
  void OnClock();

  // The settings window marks the service busy while it is open.
  void BeginSettings() { ib_running = true; }
  void EndSettings() { ib_running = false; }

  bool running() const { return ib_running; }
  const std::string& softdog() const { return is_softdog; }
  bool configured() const { return !is_softdog.empty() && !is_password.empty(); }
  std::int16_t autotime() const { return ii_autotime; }
  // The timer's interval, or nullopt when it is stopped.
  std::optional<std::chrono::seconds> interval() const;
  // When the timer fires next, or nullopt when it is stopped.
  std::optional<platform::Clock::TimePoint> next_due() const { return next_due_; }

 private:
  void Cycle();

  DirectoryClient& client_;
  ReportLogSink& log_;
  platform::Clock& clock_;
  std::string is_softdog;
  std::string is_password;
  std::int16_t ii_autotime = 0;
  bool ib_running = false;
  std::optional<platform::Clock::TimePoint> next_due_;
};

}  // namespace wanreport
