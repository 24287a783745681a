#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace platform {
namespace {

// Waiters on a manual clock re-check virtual time this often, since a wait on the caller's condition
// variable or on a descriptor cannot also wait on the clock's.
constexpr auto kManualPoll = std::chrono::milliseconds(1);
// Advance waits at most this long (real time) for the waiters to see the new time; a waiter held up by
// the test itself (a lock the test holds) must not hang the test.
constexpr auto kSettleLimit = std::chrono::seconds(5);

int PollOnce(std::span<pollfd> fds, int timeout_ms) {
  for (;;) {
    const int rc = ::poll(fds.data(), fds.size(), timeout_ms);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

}  // namespace

void SteadyClock::SleepUntil(TimePoint deadline) {
  std::this_thread::sleep_until(deadline);
}

bool SteadyClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& done) {
  return cv.wait_until(lock, deadline, done);
}

int SteadyClock::Poll(std::span<pollfd> fds, TimePoint deadline) {
  for (;;) {
    // Rounded up, so that poll never comes back a fraction of a millisecond before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now()).count();
    const int rc = PollOnce(fds, static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30)));
    if (rc != 0 || left <= 0) return rc;
    if (Now() >= deadline) return 0;
  }
}

Clock& RealClock() {
  static SteadyClock clock;
  return clock;
}

// Counts a thread as sleeping on the clock for as long as it lives, and tells Advance which time the
// thread has seen.
class ManualClock::Sleeper {
 public:
  explicit Sleeper(ManualClock& clock) : clock_(clock) {
    std::lock_guard lock(clock_.mutex_);
    id_ = clock_.next_sleeper_++;
    clock_.sleepers_[id_] = clock_.epoch_;
    clock_.changed_.notify_all();
  }
  ~Sleeper() {
    std::lock_guard lock(clock_.mutex_);
    clock_.sleepers_.erase(id_);
    clock_.changed_.notify_all();
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  // The epoch to report once the time has been looked at; read before looking.
  std::uint64_t Epoch() const { return clock_.epoch_; }
  // The thread has looked at the time of `epoch` and waits on.
  void Saw(std::uint64_t epoch) {
    std::lock_guard lock(clock_.mutex_);
    SawLocked(epoch);
  }
  void SawLocked(std::uint64_t epoch) {
    auto& seen = clock_.sleepers_[id_];
    if (epoch > seen) {
      seen = epoch;
      clock_.changed_.notify_all();
    }
  }

 private:
  ManualClock& clock_;
  std::uint64_t id_ = 0;
};

void ManualClock::AdvanceTo(TimePoint deadline) {
  std::lock_guard lock(mutex_);
  if (now_.load() < deadline.time_since_epoch()) {
    now_ = deadline.time_since_epoch();
    ++epoch_;
  }
  changed_.notify_all();
}

void ManualClock::SleepUntil(TimePoint deadline) {
  if (auto_advance_) {
    AdvanceTo(deadline);
    return;
  }
  Sleeper sleeper(*this);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    const bool over = Now() >= deadline;
    if (!over) sleeper.SawLocked(epoch_);
    return over;
  });
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& done) {
  if (done()) return true;
  if (auto_advance_) {
    AdvanceTo(deadline);
    return done();
  }
  lock.unlock();
  Sleeper sleeper(*this);
  lock.lock();
  for (;;) {
    const std::uint64_t epoch = sleeper.Epoch();
    if (done()) return true;
    if (Now() >= deadline) return false;
    lock.unlock();
    sleeper.Saw(epoch);
    lock.lock();
    cv.wait_for(lock, kManualPoll);
  }
}

int ManualClock::Poll(std::span<pollfd> fds, TimePoint deadline) {
  const int ready = PollOnce(fds, 0);
  if (ready != 0) return ready;
  if (auto_advance_) {
    AdvanceTo(deadline);
    return PollOnce(fds, 0);
  }
  Sleeper sleeper(*this);
  for (;;) {
    const std::uint64_t epoch = sleeper.Epoch();
    if (Now() >= deadline) return PollOnce(fds, 0);
    const int rc = PollOnce(fds, 0);
    if (rc != 0) return rc;
    sleeper.Saw(epoch);
    if (const int late = PollOnce(fds, static_cast<int>(kManualPoll.count())); late != 0) return late;
  }
}

void ManualClock::Advance(Duration duration) {
  std::unique_lock lock(mutex_);
  now_ = now_.load() + duration;
  const std::uint64_t epoch = ++epoch_;
  changed_.notify_all();
  changed_.wait_for(lock, kSettleLimit, [&] {
    return std::all_of(sleepers_.begin(), sleepers_.end(), [&](const auto& s) { return s.second >= epoch; });
  });
}

int ManualClock::Sleepers() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(sleepers_.size());
}

void ManualClock::AwaitSleepers(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_.size() >= static_cast<std::size_t>(count); });
}

}  // namespace platform
