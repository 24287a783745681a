/*
 * Lets threads wait for a flag under one mutex; Set wakes all waiters in manual mode and one
 * otherwise.
 */
#include "platform/event.h"

namespace platform {

void Event::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  if (manual_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::Wait(Clock::Duration timeout) {
  std::unique_lock lock(mutex_);
  if (!clock_.WaitFor(lock, cv_, timeout, [this] { return set_; })) return false;
  // Cleared under the lock that saw it set, so no second waiter can pass on the same Set.
  if (!manual_) set_ = false;
  return true;
}

void Event::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return set_; });
  if (!manual_) set_ = false;
}

}  // namespace platform
