#include "platform/clock.h"

#include <thread>

namespace platform {
namespace {

// Waiters on a manual clock re-check virtual time this often, since a wait on the caller's condition
// variable cannot also wait on the clock's.
constexpr auto kManualPoll = std::chrono::milliseconds(1);

}  // namespace

void SteadyClock::SleepUntil(TimePoint deadline) {
  std::this_thread::sleep_until(deadline);
}

bool SteadyClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& done) {
  return cv.wait_until(lock, deadline, done);
}

Clock& RealClock() {
  static SteadyClock clock;
  return clock;
}

// Counts a thread as sleeping on the clock for as long as it lives.
class ManualClock::Sleeper {
 public:
  explicit Sleeper(ManualClock& clock) : clock_(clock) {
    std::lock_guard lock(clock_.mutex_);
    ++clock_.sleepers_;
    clock_.changed_.notify_all();
  }
  ~Sleeper() {
    std::lock_guard lock(clock_.mutex_);
    --clock_.sleepers_;
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

 private:
  ManualClock& clock_;
};

void ManualClock::SleepUntil(TimePoint deadline) {
  if (auto_advance_) {
    Duration now = now_.load();
    while (now < deadline.time_since_epoch() &&
           !now_.compare_exchange_weak(now, deadline.time_since_epoch())) {
    }
    std::lock_guard lock(mutex_);
    changed_.notify_all();
    return;
  }
  Sleeper sleeper(*this);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return Now() >= deadline; });
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& done) {
  lock.unlock();
  Sleeper sleeper(*this);
  lock.lock();
  while (!done()) {
    if (Now() >= deadline) return false;
    cv.wait_for(lock, kManualPoll);
  }
  return true;
}

void ManualClock::Advance(Duration duration) {
  std::lock_guard lock(mutex_);
  now_ = now_.load() + duration;
  changed_.notify_all();
}

void ManualClock::AwaitSleepers(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

}  // namespace platform
