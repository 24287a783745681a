// An event object within one process: set, reset and waited on with a time-out, as the threads of the
// programs hand work to each other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace platform {

class Event {
 public:
  enum class Mode { kAutoReset, kManualReset };

  // Time-outs run on `clock`, so a test can wait in virtual time.
  explicit Event(Mode mode = Mode::kAutoReset, bool initially_set = false, Clock& clock = RealClock())
      : manual_(mode == Mode::kManualReset), set_(initially_set), clock_(clock) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was set within `timeout`; an auto-reset event is then reset, releasing one waiter.
  bool Wait(Clock::Duration timeout);
  // Waits without a limit.
  void Wait();

 private:
  const bool manual_;
  bool set_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace platform
