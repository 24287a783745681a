/*
 * Lets other threads hand messages and wake-ups to a worker that sleeps with a deadline. Queue,
 * stop flag and change counter sit under one mutex; Post, Notify and RequestStop alter them there,
 * then wake the waiters once the lock is released. Take and WaitForChange sleep through the clock
 * until their condition holds or time runs out. The stop flag is never cleared, so later waits
 * return at once too.
 */
#include "termmanager/core/worker_queue.h"

#include <algorithm>

namespace termmanager {

void WorkerQueue::Post(const platform::WindowMessage& message) {
  {
    std::lock_guard lock(mutex_);
    if (messages_.size() >= kLimit) messages_.pop_front();
    messages_.push_back(message);
    ++changes_;
  }
  cv_.notify_all();
}

void WorkerQueue::Notify() {
  {
    std::lock_guard lock(mutex_);
    ++changes_;
  }
  cv_.notify_all();
}

void WorkerQueue::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    ++changes_;
  }
  cv_.notify_all();
}

bool WorkerQueue::Stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

std::optional<platform::WindowMessage> WorkerQueue::Take(
    const std::function<bool(const platform::WindowMessage&)>& accept, platform::Clock::TimePoint deadline,
    bool drop_others) {
  std::unique_lock lock(mutex_);
  std::optional<platform::WindowMessage> found;
  auto scan = [&] {
    // Tested before the queue, so a stop wins over a waiting message and Take returns nullopt.
    if (stop_) return true;
    if (drop_others) {
      while (!messages_.empty()) {
        const platform::WindowMessage m = messages_.front();
        messages_.pop_front();
        if (accept(m)) {
          found = m;
          return true;
        }
      }
      return false;
    }
    auto it = std::find_if(messages_.begin(), messages_.end(), accept);
    if (it == messages_.end()) return false;
    found = *it;
    messages_.erase(it);
    return true;
  };
  clock_.WaitUntil(lock, cv_, deadline, scan);
  return found;
}

void WorkerQueue::WaitForChange(platform::Clock::TimePoint deadline) {
  std::unique_lock lock(mutex_);
  // Read under the lock: a Notify made before this call does not count, while a message already
  // queued ends the wait at once.
  const std::uint64_t seen = changes_;
  clock_.WaitUntil(lock, cv_, deadline, [&] { return stop_ || changes_ != seen || !messages_.empty(); });
}

void WorkerQueue::DropAll() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

std::size_t WorkerQueue::Size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

}  // namespace termmanager
