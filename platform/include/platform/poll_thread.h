// A thread that waits for input on a few descriptors and can always be woken to end: the shape of every
// receive loop (message window, UDP lookup, TCP acceptor). Stop wakes it through a descriptor of its own,
// so no loop has to poll with a time-out to notice the end.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace platform {

class PollThread {
 public:
  PollThread() = default;
  ~PollThread();  // Stop()
  PollThread(const PollThread&) = delete;
  PollThread& operator=(const PollThread&) = delete;

  // Waits on `fds` (negative entries are left out) and calls `ready(i)` on the thread for every fds[i] that
  // has input, an error or a hang-up, in index order. Throws std::system_error when the wake descriptor
  // cannot be made.
  void Start(std::vector<int> fds, std::function<void(std::size_t index)> ready);
  // Wakes the thread and joins it. Safe to call twice; must not be called from the thread itself.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  void Run(std::vector<int> fds, const std::function<void(std::size_t)>& ready);

  int wake_fd_ = -1;  // eventfd
  std::thread thread_;
};

}  // namespace platform
