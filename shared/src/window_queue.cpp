#include "shared/window_queue.h"

#include <QSocketNotifier>

namespace shared {

WindowQueue::WindowQueue()
    : notifier_(std::make_unique<QSocketNotifier>(queue_.fd(), QSocketNotifier::Read)) {
  // The notifier fires again inside a nested loop that a task runs; RunPending then goes on with the tasks
  // after that one.
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { queue_.RunPending(); });
}

WindowQueue::~WindowQueue() = default;

}  // namespace shared
