// The serial worker's thread-message queue: the window thread passes the back office's notices to it, and
// every wait of the worker watches it, so that a stop request ends any wait at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/winmsg.h"

namespace termmanager {

// Thread messages the window thread posts to the worker.
inline constexpr std::uint32_t WM_WORKER_REPLY = 0x0500;
inline constexpr std::uint32_t WM_WORKER_TABLES_READY = 0x0501;

class WorkerQueue {
 public:
  explicit WorkerQueue(platform::Clock& clock) : clock_(clock) {}

  // Any thread. A full queue drops the oldest notice: only fresh ones matter to the worker.
  void Post(const platform::WindowMessage& message);
  // Wakes every wait without a message (state changes of the window thread).
  void Notify();
  // Ends every wait now and later.
  void RequestStop();
  bool Stopping() const;

  // Worker: waits until a message that `accept` takes arrives (it is removed; others before it are
  // dropped when `drop_others`), the deadline passes or a stop is requested.
  std::optional<platform::WindowMessage> Take(
      const std::function<bool(const platform::WindowMessage&)>& accept, platform::Clock::TimePoint deadline,
      bool drop_others);
  // Worker: waits for a Notify, a message, a stop or the deadline.
  void WaitForChange(platform::Clock::TimePoint deadline);
  // Worker: drops the waiting notices (stale replies).
  void DropAll();
  std::size_t Size() const;
  platform::Clock& clock() { return clock_; }

 private:
  static constexpr std::size_t kLimit = 256;
  platform::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<platform::WindowMessage> messages_;
  std::uint64_t changes_ = 0;
  bool stop_ = false;
};

}  // namespace termmanager
