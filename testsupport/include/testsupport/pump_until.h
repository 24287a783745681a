// For window tests: runs the test's Qt event loop until a condition holds or a limit passes, so that queued
// calls from worker threads and timers reach the window meanwhile. The last look comes after the limit.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace testsupport {

template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QCoreApplication::processEvents();
  return done();
}

}  // namespace testsupport
