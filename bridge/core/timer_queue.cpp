/*
 * Runs callbacks at their deadlines on the thread that calls RunDue. A repeating timer is a chain
 * of one-shot entries: Arm adds one, RunDue takes it out and calls Fire, and Fire arms the next.
 * The two maps describe the same entries and must change together.
 */
#include "bridge/core/timer_queue.h"

#include <utility>

namespace bridge {

Timer::Timer(TimerQueue& queue, std::function<void()> on_tick)
    : queue_(queue), on_tick_(std::move(on_tick)) {}

// The pending entry captures this timer, so it has to leave the queue first; the queue must
// outlive the timer.
Timer::~Timer() {
  Stop();
}

void Timer::Start() {
  if (running_) return;
  running_ = true;
  Arm(queue_.clock().Now() + interval_);
}

void Timer::Stop() {
  running_ = false;
  if (armed_ != 0) queue_.Remove(armed_);
  armed_ = 0;
}

void Timer::SetInterval(std::chrono::milliseconds interval) {
  if (interval == interval_) return;
  interval_ = interval;
  if (running_) {
    Stop();
    Start();
  }
}

void Timer::Arm(platform::Clock::TimePoint deadline) {
  if (armed_ != 0) queue_.Remove(armed_);
  armed_ = queue_.Add(deadline, [this, deadline] { Fire(deadline); });
}

void Timer::Fire(platform::Clock::TimePoint deadline) {
  armed_ = 0;
  if (!running_) return;
  // The next tick is due one interval after this one; a tick that came late (real time) does not make
  // the timer catch up with a burst.
  auto next = deadline + interval_;
  const auto now = queue_.clock().Now();
  // With an interval of 100, a tick due at 1000 but run at 1030 is followed by 1100; run at 1250,
  // by 1350.
  if (next <= now) next = now + interval_;
  // Armed before the callback, so that a Stop or SetInterval inside on_tick_ acts on the new
  // entry.
  Arm(next);
  on_tick_();
}

void TimerQueue::After(std::chrono::milliseconds delay, std::function<void()> then) {
  Add(clock_.Now() + delay, std::move(then));
}

std::uint64_t TimerQueue::Add(platform::Clock::TimePoint deadline, std::function<void()> callback) {
  // Orders start at 1 and are not reused, which lets 0 in armed_ mean no entry.
  const std::uint64_t order = next_order_++;
  entries_.emplace(Key{deadline, order}, std::move(callback));
  deadlines_.emplace(order, deadline);
  if (on_change_) on_change_();
  return order;
}

void TimerQueue::Remove(std::uint64_t order) {
  const auto it = deadlines_.find(order);
  if (it == deadlines_.end()) return;
  entries_.erase(Key{it->second, order});
  deadlines_.erase(it);
}

void TimerQueue::RunDue() {
  for (;;) {
    if (entries_.empty()) break;
    auto first = entries_.begin();
    if (first->first.deadline > clock_.Now()) break;
    // Taken out of both maps before the call, because the callback may itself add or remove
    // entries.
    auto callback = std::move(first->second);
    deadlines_.erase(first->first.order);
    entries_.erase(first);
    callback();
  }
  if (on_change_) on_change_();
}

std::optional<platform::Clock::TimePoint> TimerQueue::NextDeadline() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.begin()->first.deadline;
}

void RunTimersFor(TimerQueue& timers, platform::ManualClock& clock, platform::Clock::Duration span) {
  const auto target = clock.Now() + span;
  // A deadline exactly at the target still runs.
  for (auto next = timers.NextDeadline(); next && *next <= target; next = timers.NextDeadline()) {
    if (*next > clock.Now()) clock.Advance(*next - clock.Now());
    timers.RunDue();
  }
  if (target > clock.Now()) clock.Advance(target - clock.Now());
}

}  // namespace bridge
