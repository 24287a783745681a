/*
 * Runs submitted tasks one at a time, in order, on a single thread that the first Submit starts;
 * tasks hand results back through the owner's queue. One mutex guards the queue and the stop flag,
 * so after Stop sets the flag, new tasks and continuations are dropped.
 */
#include "platform/worker_thread.h"

#include <utility>

namespace platform {

WorkerThread::WorkerThread(PostQueue& owner) : owner_(owner) {}

WorkerThread::~WorkerThread() {
  Stop();
}

void WorkerThread::Submit(Task task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
}

void WorkerThread::Stop(const std::function<void()>& interrupt) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    wake_.notify_one();
  }
  // Called without the mutex: the task still running may need it to post or to ask Stopping before
  // it can end.
  if (interrupt) interrupt();
  if (thread_.joinable()) thread_.join();
}

bool WorkerThread::Stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void WorkerThread::PostToOwner(std::function<void()> continuation) {
  // Under the lock, so that nothing reaches the owner once Stop has begun.
  std::lock_guard lock(mutex_);
  if (!stopping_) owner_.Post(std::move(continuation));
}

void WorkerThread::Run() {
  const Post post = [this](std::function<void()> continuation) { PostToOwner(std::move(continuation)); };
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(post);
  }
}

}  // namespace platform
