// Polls a condition that another thread, process or the kernel makes true, up to a limit far above any
// normal delay; the last look comes after the limit.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace testsupport
