// Time for timers and pauses that drive a protocol: the real clock, or a manual one so that tests run
// long waits in virtual time.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>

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
  // poll(2) on `fds` until one is ready or this clock reaches `deadline`: the number of ready descriptors,
  // 0 at the deadline, -1 on an error other than EINTR.
  virtual int Poll(std::span<pollfd> fds, TimePoint deadline) = 0;
  // True when `fd` became readable before `deadline`.
  bool WaitReadable(int fd, TimePoint deadline) {
    pollfd pfd{fd, POLLIN, 0};
    return Poll({&pfd, 1}, deadline) > 0;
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
  int Poll(std::span<pollfd> fds, TimePoint deadline) override;
};

// The clock every program uses unless a test hands in another.
Clock& RealClock();

// Virtual time that moves only when told. Sleepers and waiters wake when Advance reaches their deadline.
// With auto-advance on, a sleep, or a wait or poll that is not over when it starts, moves the time to its
// deadline at once: a single-threaded test then runs through a protocol's waits without a driver thread.
// Descriptors are polled in real time, in short slices, until the virtual deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1))
      : now_(start.time_since_epoch()) {}

  TimePoint Now() const override { return TimePoint(now_.load()); }
  void SleepUntil(TimePoint deadline) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                 const std::function<bool()>& done) override;
  int Poll(std::span<pollfd> fds, TimePoint deadline) override;

  // Moves the time on and returns once every thread that was sleeping or waiting on the clock has seen
  // the new time: it has woken and left, or gone back to its wait. A following AwaitSleepers then waits
  // for the threads' next waits rather than counting the old ones.
  void Advance(Duration duration);
  void SetAutoAdvance(bool on) { auto_advance_ = on; }
  // Blocks (in real time) until `count` threads are sleeping or waiting on this clock; lets a test
  // advance only once the code under test has reached its wait.
  void AwaitSleepers(int count);
  // How many threads sleep or wait on this clock now (a driver that must not block when none will come).
  int Sleepers();

 private:
  class Sleeper;
  // Moves the time forward to `deadline` (never back) and wakes the sleepers.
  void AdvanceTo(TimePoint deadline);
  std::atomic<Duration> now_;
  std::atomic<bool> auto_advance_{false};
  std::atomic<std::uint64_t> epoch_{0};  // counts the moves of the time
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::uint64_t> sleepers_;  // sleeper id -> the last epoch it has seen
  std::uint64_t next_sleeper_ = 0;
};

}  // namespace platform
