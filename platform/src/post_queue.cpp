#include "platform/post_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/errors.h"

namespace platform {

PostQueue::PostQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) ThrowErrno("eventfd");
}

PostQueue::~PostQueue() {
  ::close(fd_);
}

void PostQueue::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);  // only fails when the counter is full
}

std::size_t PostQueue::RunPending() {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);  // clears readiness
  std::size_t limit;
  {
    std::lock_guard lock(mutex_);
    limit = tasks_.size();  // tasks posted while these run wait for the next wake
  }
  std::size_t ran = 0;
  while (ran < limit) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) break;  // a nested run took the rest
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
  return ran;
}

std::size_t PostQueue::WaitAndRun(Clock::Duration timeout, Clock& clock) {
  clock.WaitReadable(fd_, clock.DeadlineAfter(timeout));
  return RunPending();
}

}  // namespace platform
