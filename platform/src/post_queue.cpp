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
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
  return batch.size();
}

std::size_t PostQueue::WaitAndRun(Clock::Duration timeout, Clock& clock) {
  clock.WaitReadable(fd_, clock.DeadlineAfter(timeout));
  return RunPending();
}

}  // namespace platform
