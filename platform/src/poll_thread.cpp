/*
 * Watches a set of descriptors on a thread of its own and calls back with the index of each one
 * that poll reports. Start makes the eventfd before the thread that polls it; Stop writes to it,
 * joins the thread and closes it last, so the number is not reused while Run still polls it.
 */
#include "platform/poll_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "platform/errors.h"

namespace platform {

PollThread::~PollThread() {
  Stop();
}

void PollThread::Start(std::vector<int> fds, std::function<void(std::size_t index)> ready) {
  Stop();
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) ThrowErrno("eventfd");
  thread_ = std::thread([this, fds = std::move(fds), ready = std::move(ready)] { Run(fds, ready); });
}

void PollThread::Run(std::vector<int> fds, const std::function<void(std::size_t)>& ready) {
  std::vector<pollfd> polled;
  polled.reserve(fds.size() + 1);
  for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
  polled.push_back({wake_fd_, POLLIN, 0});
  for (;;) {
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled.back().revents != 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Hang-ups and errors count too, not just data. Poll reports a state, not a change, so data
      // that ready leaves unread brings another call at once.
      if (polled[i].revents != 0) ready(i);
    }
  }
}

void PollThread::Stop() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      throw std::logic_error("PollThread::Stop called from its own thread");
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

}  // namespace platform
