// A named auto-reset event shared between processes of the same user (a FIFO in the message folder).
// A signal lasts only while some process holds the event open.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/clock.h"

namespace platform {

class NamedEvent {
 public:
  // Opens the event, creating it when no process has it yet. There is no expected failure: throws
  // std::system_error when the message folder fails or the event's name is taken by another kind of file.
  static std::unique_ptr<NamedEvent> Open(std::string_view name);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  void Set();
  void Reset();
  // True when the event was set within `timeout` of `clock` (which resets it, releasing one waiter).
  bool Wait(Clock::Duration timeout, Clock& clock = RealClock());
  // Readable while the event is set: lets a thread wait on it together with another descriptor.
  int fd() const { return fd_; }

 private:
  explicit NamedEvent(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
