#include "platform/window_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "fd_util.h"
#include "folder_names.h"
#include "platform/errors.h"

namespace platform {
namespace {

// Open-file-description locks: held until the descriptor closes or the process dies, and another process
// can test for them without taking them.
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

bool TryLockExclusive(int fd) {
  struct flock lock = WholeFile(F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool HeldByOther(int fd) {
  struct flock lock = WholeFile(F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// The lock must sit on the file that is at the path now, not on one a departing holder just unlinked, nor
// on one a newer claim has taken the place of.
bool StillAtPath(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, current{};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
         held.st_dev == current.st_dev;
}

// The window a claim file names; 0 when it names none.
Hwnd HandleIn(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  return ParseHandle(std::string_view(buf, static_cast<std::size_t>(n))).value_or(0);
}

}  // namespace

std::unique_ptr<WindowClaim> WindowClaim::ClaimLocked(const std::filesystem::path& path, Hwnd handle) {
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) throw ErrnoError("open window claim");
    if (!TryLockExclusive(fd.get())) return nullptr;
    if (!StillAtPath(fd.get(), path)) continue;
    const std::string text = std::to_string(handle);
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), text.data(), text.size(), 0) < 0) {
      throw ErrnoError("write window claim");
    }
    return std::unique_ptr<WindowClaim>(new WindowClaim(fd.release(), path));
  }
}

std::unique_ptr<WindowClaim> WindowClaim::Claim(std::string_view title, Hwnd handle) {
  const auto path = NamedObjectPath("title", title);
  MessageFolderLock lock;
  return ClaimLocked(path, handle);
}

std::unique_ptr<WindowClaim> WindowClaim::TakeOver(std::string_view title, Hwnd handle, Hwnd* replaced) {
  const auto path = NamedObjectPath("title", title);
  MessageFolderLock lock;
  *replaced = 0;
  // The live holder keeps its lock on the file we unlink: that is how it learns (Held) that it was replaced.
  if (UniqueFd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); old && HeldByOther(old.get())) {
    *replaced = HandleIn(old.get());
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw ErrnoError("replace window claim");
  }
  return ClaimLocked(path, handle);
}

WindowClaim::~WindowClaim() {
  // Under the lock: a take-over between our look and the unlink would lose the newer claim.
  const MessageFolderLock lock(std::nothrow);
  if (StillAtPath(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
}

bool WindowClaim::Held() const {
  return StillAtPath(fd_, path_);
}

Hwnd FindWindowByTitle(std::string_view title) {
  UniqueFd fd(::open(NamedObjectPath("title", title).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || !HeldByOther(fd.get())) return 0;
  return HandleIn(fd.get());
}

}  // namespace platform
