// ReportCycle: the report service's work without its window: the settings it holds, the busy flag, the
// report timer on an injectable clock and the report cycle itself, which writes one log row per outcome.
// Given the window's post queue, a cycle's requests run on a worker thread and its rows come back through
// the queue, so the window never waits on the service; without one they run where Run is called.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/post_queue.h"
#include "platform/worker_thread.h"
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
  // `owner`: the window thread's queue; nullptr runs the requests on the calling thread.
  ReportCycle(DirectoryClient& client, ReportLogSink& log, platform::Clock& clock = platform::RealClock(),
              platform::PostQueue* owner = nullptr);
  ~ReportCycle();  // Stop()
  ReportCycle(const ReportCycle&) = delete;
  ReportCycle& operator=(const ReportCycle&) = delete;

  // The settings part of wf_loadsettings: takes the account, password and interval, and starts the
  // report timer afresh (an interval of 0 or less stops it).
  void LoadSettings(const WendaroSettings& settings);

  // One report cycle; dropped while a cycle runs or the settings window is open. With a worker it returns
  // at once; the rows, then the end of the cycle, reach the window thread in order.
  void Run();
  // The timer: runs a cycle once its due time has come; cycles are due every interval from the timer's
  // start, whenever the ticks that call this come.
  void OnClock();
  // The program is stopping: a request under way is aborted at once, its rows are dropped and no cycle
  // runs any more. Before the client goes away.
  void Stop();

  // The settings window marks the service busy while it is open.
  void BeginSettings() { settings_open_ = true; }
  void EndSettings() { settings_open_ = false; }

  // ib_running: a cycle is under way or the settings window is open.
  bool running() const { return cycle_running_ || settings_open_; }
  const std::string& softdog() const { return is_softdog; }
  bool configured() const { return !is_softdog.empty() && !is_password.empty(); }
  std::int16_t autotime() const { return ii_autotime; }
  // The timer's interval, or nullopt when it is stopped.
  std::optional<std::chrono::seconds> interval() const;
  // When the timer fires next, or nullopt when it is stopped.
  std::optional<platform::Clock::TimePoint> next_due() const { return next_due_; }

 private:
  struct Account {
    std::string softdog;
    std::string password;
  };
  // The requests and rows of one cycle, for the account as it was when the cycle began.
  static void Cycle(DirectoryClient& client, const Account& account, ReportLogSink& log);

  DirectoryClient& client_;
  ReportLogSink& log_;
  platform::Clock& clock_;
  std::string is_softdog;
  std::string is_password;
  std::int16_t ii_autotime = 0;
  bool cycle_running_ = false;
  bool settings_open_ = false;
  std::optional<platform::Clock::TimePoint> next_due_;
  std::unique_ptr<platform::WorkerThread> worker_;
};

}  // namespace wanreport
