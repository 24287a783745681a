// A thread for the work a window must not wait on (web requests, name lookups, echo waits): tasks run on it
// one after another, in the order given, and reach the window thread only through the window's PostQueue.
// A stop drops what has not started, silences what still runs and lets the running task end at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/post_queue.h"

namespace platform {

class WorkerThread {
 public:
  // Hands a continuation to the owner thread; dropped once the worker is stopping.
  using Post = std::function<void(std::function<void()>)>;
  using Task = std::function<void(const Post& post)>;

  // `owner` is the queue the owner thread runs; it must outlive the worker.
  explicit WorkerThread(PostQueue& owner);
  ~WorkerThread();  // Stop()
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Owner thread: queues `task` (the thread starts with the first one). Ignored once stopping.
  void Submit(Task task);
  // Owner thread: drops the tasks not started and every post from now on, calls `interrupt` (which makes a
  // running task's wait end at once), then joins the thread. Safe to call twice.
  void Stop(const std::function<void()>& interrupt = {});
  // True from the start of Stop: a long task may look at it between its steps.
  bool Stopping() const;

 private:
  void Run();
  void PostToOwner(std::function<void()> continuation);

  PostQueue& owner_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
