// File names in the message folder for named objects; names may hold any bytes (titles are Chinese). And the
// folder's lock.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "fd_util.h"
#include "platform/errors.h"
#include "platform/winmsg.h"

namespace platform {

inline std::filesystem::path NamedObjectPath(std::string_view kind, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string file(kind);
  file += '-';
  for (const unsigned char c : name) {
    file += kHex[c >> 4];
    file += kHex[c & 15];
  }
  return MessageFolder() / file;
}

// Held, across processes, by whatever changes which window socket or claim file stands at a path: a bind with
// its reclaim of a stale socket, the sweep of dead sockets, taking, taking over and giving up a claim. So no
// process removes a socket or claim that another has just put in the place of a dead one.
class MessageFolderLock {
 public:
  MessageFolderLock() {
    if (!Take()) ThrowErrno("lock message folder");
  }
  // For destructors: goes on without the lock when it cannot be had.
  explicit MessageFolderLock(std::nothrow_t) noexcept { Take(); }

 private:
  bool Take() noexcept {
    try {
      fd_.Reset(::open((MessageFolder() / ".bind.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    } catch (...) {
      return false;
    }
    if (!fd_) return false;
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  UniqueFd fd_;
};

}  // namespace platform
