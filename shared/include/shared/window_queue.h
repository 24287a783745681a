// WindowQueue: the one way work reaches a window's thread from other threads. Tasks go into a
// platform::PostQueue, which the Qt-free core posts to and its tests drive, and run on the thread that made
// the WindowQueue, from its Qt event loop, in the order they were posted. A task that opens a modal dialog
// does not hold back the tasks after it: they run inside the dialog's loop (a close among them included).
#pragma once

#include <functional>
#include <memory>

#include "platform/post_queue.h"

class QSocketNotifier;

namespace shared {

class WindowQueue {
 public:
  // On the window's thread, once the Qt application exists.
  WindowQueue();
  ~WindowQueue();  // tasks still waiting are dropped
  WindowQueue(const WindowQueue&) = delete;
  WindowQueue& operator=(const WindowQueue&) = delete;

  // Any thread, the window's own included (the task then runs after the current event).
  void Post(std::function<void()> task) { queue_.Post(std::move(task)); }
  // For core parts that take the queue itself.
  platform::PostQueue& queue() { return queue_; }

 private:
  platform::PostQueue queue_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace shared
