// Timers and pauses of the bridge as continuations on one thread: a timer or a wait never blocks; its
// callback runs when the owner thread calls RunDue after the injectable clock has reached the deadline.
// Receives and user input are handled between callbacks, so "waiting" never stops the rest of the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/clock.h"

namespace bridge {

class TimerQueue;

// A repeating timer that behaves like a window timer: Start on a running timer changes nothing, a new
// interval restarts a running timer, Stop forgets the pending tick.
class Timer {
 public:
  Timer(TimerQueue& queue, std::function<void()> on_tick);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Start();
  void Stop();
  void SetInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds interval() const { return interval_; }
  bool running() const { return running_; }

 private:
  friend class TimerQueue;
  void Arm(platform::Clock::TimePoint deadline);
  void Fire(platform::Clock::TimePoint deadline);

  TimerQueue& queue_;
  std::function<void()> on_tick_;
  std::chrono::milliseconds interval_{1000};
  bool running_ = false;
  std::uint64_t armed_ = 0;  // key of the pending entry, 0 when none
};

class TimerQueue {
 public:
  explicit TimerQueue(platform::Clock& clock) : clock_(clock) {}
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  platform::Clock& clock() { return clock_; }
  // Runs `then` once, `delay` from now: the rest of a handler that pauses.
  void After(std::chrono::milliseconds delay, std::function<void()> then);
  // Runs every callback whose deadline has come, in deadline order (equal deadlines in the order they were
  // set). Callbacks may set new entries; those that are already due run in the same call.
  void RunDue();
  // The earliest pending deadline.
  std::optional<platform::Clock::TimePoint> NextDeadline() const;
  // Called whenever the earliest deadline may have moved (the window re-arms its wake-up).
  void SetOnChange(std::function<void()> on_change) { on_change_ = std::move(on_change); }

 private:
  friend class Timer;
  struct Key {
    platform::Clock::TimePoint deadline;
    std::uint64_t order;
    bool operator<(const Key& other) const {
      return deadline != other.deadline ? deadline < other.deadline : order < other.order;
    }
  };
  std::uint64_t Add(platform::Clock::TimePoint deadline, std::function<void()> callback);
  void Remove(std::uint64_t order);

  platform::Clock& clock_;
  std::map<Key, std::function<void()>> entries_;
  std::map<std::uint64_t, platform::Clock::TimePoint> deadlines_;  // order -> deadline, for Remove
  std::uint64_t next_order_ = 1;
  std::function<void()> on_change_;
};

// Virtual time for tests, benchmarks and fuzzers: moves `clock` on by `span`, running every timer and pause
// that comes due on the way, each at its own moment.
void RunTimersFor(TimerQueue& timers, platform::ManualClock& clock, platform::Clock::Duration span);

}  // namespace bridge
