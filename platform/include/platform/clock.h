// Time for timers and pauses that drive a protocol: the real clock, or a manual one so that tests run
// long waits in virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  virtual void SleepUntil(TimePoint deadline) = 0;
  void SleepFor(Duration duration) { SleepUntil(DeadlineAfter(duration)); }
  // Waits on `cv` (with `lock` held) until `done` holds or this clock reaches `deadline`; returns done().
  // Whoever changes what `done` looks at notifies `cv`.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                         const std::function<bool()>& done) = 0;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
               const std::function<bool()>& done) {
    return WaitUntil(lock, cv, DeadlineAfter(timeout), done);
  }
  // Now() + timeout, held below the overflow a huge time-out would cause.
  TimePoint DeadlineAfter(Duration timeout) const {
    const TimePoint now = Now();
    const Duration limit = std::chrono::hours(24 * 365 * 10);
    return now + (timeout < limit ? timeout : limit);
  }
};

// The steady clock of the machine.
class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint deadline) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                 const std::function<bool()>& done) override;
};

// The clock every program uses unless a test hands in another.
Clock& RealClock();

// Virtual time that moves only when told. Sleepers and waiters wake when Advance reaches their deadline;
// with auto-advance on, a sleep moves the time to its end at once.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1))
      : now_(start.time_since_epoch()) {}

  TimePoint Now() const override { return TimePoint(now_.load()); }
  void SleepUntil(TimePoint deadline) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                 const std::function<bool()>& done) override;

  void Advance(Duration duration);
  void SetAutoAdvance(bool on) { auto_advance_ = on; }
  // Blocks (in real time) until `count` threads are sleeping or waiting on this clock; lets a test
  // advance only once the code under test has reached its wait.
  void AwaitSleepers(int count);

 private:
  class Sleeper;
  std::atomic<Duration> now_;
  std::atomic<bool> auto_advance_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleepers_ = 0;
};

}  // namespace platform
