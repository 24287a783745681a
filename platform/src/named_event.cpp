#include "platform/named_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "folder_names.h"
#include "platform/errors.h"

namespace platform {
namespace {

// Empties the FIFO. Returns true when it held a signal.
bool Drain(int fd) {
  bool any = false;
  char buf[64];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name) {
  const auto path = NamedObjectPath("event", name);
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) ThrowErrno("create named event");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ThrowErrno("stat named event");
  if (!S_ISFIFO(st.st_mode))
    throw std::system_error(EEXIST, std::generic_category(), "named event path taken");
  // Read and write: holding the event open keeps a signal alive, and opening never blocks.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ThrowErrno("open named event");
  return std::unique_ptr<NamedEvent>(new NamedEvent(fd));
}

NamedEvent::~NamedEvent() {
  ::close(fd_);
}

void NamedEvent::Set() {
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, 0) == 1) return;  // already set: one signal, as an event has no count
  const char one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, 1);
}

void NamedEvent::Reset() {
  Drain(fd_);
}

bool NamedEvent::Wait(Clock::Duration timeout, Clock& clock) {
  const auto deadline = clock.DeadlineAfter(timeout);
  for (;;) {
    // Several waiters may wake on one signal; the one whose read gets it is released.
    if (Drain(fd_)) return true;
    if (!clock.WaitReadable(fd_, deadline)) return Drain(fd_);
  }
}

}  // namespace platform
