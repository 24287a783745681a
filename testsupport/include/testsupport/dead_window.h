// A window socket left by a killed process: a child binds window `handle` and is killed with SIGKILL, so the
// socket file stays in the message folder with nobody behind it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "platform/winmsg.h"

namespace testsupport {

// True when the child had bound the handle before it was killed.
inline bool LeaveDeadWindow(platform::Hwnd handle) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  if (child == 0) {
    // The child never returns into the test: a bind that throws is told as not bound.
    std::unique_ptr<platform::MessageWindow> window;
    try {
      window = platform::MessageWindow::Create(handle);
    } catch (...) {
    }
    const char bound = window ? 1 : 0;
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &bound, 1);
    ::pause();
    ::_exit(0);
  }
  // Our end closed, a child that dies before it tells reads as the end of the pipe, not a wait for ever.
  ::close(ready[1]);
  char bound = 0;
  const bool told = ::read(ready[0], &bound, 1) == 1;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  return told && bound == 1;
}

}  // namespace testsupport
