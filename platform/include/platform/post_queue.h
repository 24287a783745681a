// Hands work from worker threads to the thread that owns a window, without touching sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace platform {

class PostQueue {
 public:
  PostQueue();
  ~PostQueue();
  PostQueue(const PostQueue&) = delete;
  PostQueue& operator=(const PostQueue&) = delete;

  // Any thread: queue `task` for the owner thread.
  void Post(std::function<void()> task);
  // Readable while tasks are waiting: watch it from a Qt socket notifier or poll().
  int fd() const { return fd_; }
  // Owner thread: runs the tasks queued so far, in order. Each is taken off the queue just before it runs,
  // so a task that runs a nested loop (a modal dialog) which calls RunPending again lets the tasks after it
  // run there, still in order. Returns how many ran.
  std::size_t RunPending();
  // Owner thread: waits up to `timeout` of `clock` for tasks, then runs them. Returns how many ran.
  std::size_t WaitAndRun(Clock::Duration timeout, Clock& clock = RealClock());

 private:
  int fd_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace platform
