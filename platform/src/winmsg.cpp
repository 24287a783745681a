#include "platform/winmsg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

#include "fd_util.h"
#include "folder_names.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr std::size_t kMessageSize = 24;
constexpr Hwnd kMaxHandle = 0x7FFFFFFF;
constexpr int kRandomBindAttempts = 64;

bool ValidHandle(Hwnd handle) {
  return handle != 0 && handle <= kMaxHandle;
}

std::string FolderName();

// `folder`: where the window's socket lies; posting only names it (a missing folder means no window).
std::optional<sockaddr_un> AddressOf(Hwnd handle, const std::string& folder = FolderName()) {
  const std::string path = folder + '/' + std::to_string(handle);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

UniqueFd NewDatagramSocket() {
  return UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// 0 when a window is bound at `addr`, else the errno of the connect (ECONNREFUSED: a socket file nobody
// holds any more).
int ConnectError(const sockaddr_un& addr) {
  UniqueFd fd = NewDatagramSocket();
  if (!fd) return errno;
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
}

bool Accepts(const sockaddr_un& addr) {
  return ConnectError(addr) == 0;
}

template <typename T>
void PutLe(std::array<unsigned char, kMessageSize>& out, std::size_t at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

template <typename T>
T GetLe(const unsigned char* in) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(in[i]) << (8 * i);
  return value;
}

std::array<unsigned char, kMessageSize> Encode(const WindowMessage& m) {
  std::array<unsigned char, kMessageSize> out{};
  PutLe<std::uint32_t>(out, 0, m.message);
  PutLe<std::uint64_t>(out, 8, m.wparam);
  PutLe<std::uint64_t>(out, 16, static_cast<std::uint64_t>(m.lparam));
  return out;
}

WindowMessage Decode(const unsigned char* in) {
  return {GetLe<std::uint32_t>(in), GetLe<std::uint64_t>(in + 8),
          static_cast<std::int64_t>(GetLe<std::uint64_t>(in + 16))};
}

// The sockets one thread posts through, each connected to one of the windows it last posted to: a send on a
// connected socket does not look the window's path up again. A window that is gone refuses the send; the
// socket is then connected anew once, so a window bound again under the same handle gets the message.
class PostSockets {
 public:
  PostResult Post(const sockaddr_un& addr, const std::array<unsigned char, kMessageSize>& bytes) {
    Entry* entry = Find(addr.sun_path);
    if (entry) {
      const int error = Send(entry->fd.get(), bytes);
      if (error == 0) return PostResult::kPosted;
      if (error == EAGAIN) return PostResult::kQueueFull;
      entry->fd.Reset();
    } else {
      entry = &entries_[next_];
      next_ = (next_ + 1) % entries_.size();
      entry->fd.Reset();
      entry->path = addr.sun_path;
    }
    UniqueFd fd = NewDatagramSocket();
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      return PostResult::kNoWindow;
    entry->fd = std::move(fd);
    const int error = Send(entry->fd.get(), bytes);
    if (error == 0) return PostResult::kPosted;
    return error == EAGAIN ? PostResult::kQueueFull : PostResult::kNoWindow;
  }

 private:
  struct Entry {
    std::string path;
    UniqueFd fd;
  };
  Entry* Find(const char* path) {
    for (Entry& entry : entries_) {
      if (entry.fd && entry.path == path) return &entry;
    }
    return nullptr;
  }
  // 0 when sent, else the errno.
  static int Send(int fd, const std::array<unsigned char, kMessageSize>& bytes) {
    ssize_t n;
    do {
      n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(bytes.size())) return 0;
    return n < 0 ? errno : EMSGSIZE;
  }
  std::array<Entry, 4> entries_;
  std::size_t next_ = 0;
};

enum class BindResult { kBound, kTaken };

// Binds `fd` to `addr`; a socket file left by a dead process is removed and bound again. Under the
// MessageFolderLock.
BindResult BindOrReclaim(int fd, const sockaddr_un& addr) {
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
  if (::bind(fd, sa, sizeof addr) == 0) return BindResult::kBound;
  if (errno != EADDRINUSE) ThrowErrno("bind window socket");
  if (Accepts(addr)) return BindResult::kTaken;
  ::unlink(addr.sun_path);
  if (::bind(fd, sa, sizeof addr) == 0) return BindResult::kBound;
  if (errno == EADDRINUSE) return BindResult::kTaken;
  ThrowErrno("bind window socket");
}

Hwnd RandomHandle() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<Hwnd>(1, kMaxHandle)(gen);
}

}  // namespace

namespace {

std::string FolderName() {
  if (const char* dir = std::getenv("WINMSG_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/winmsg";
  return "/tmp/winmsg-" + std::to_string(::getuid());
}

}  // namespace

std::filesystem::path MessageFolder() {
  const std::filesystem::path folder = FolderName();
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);  // umask may have cut bits
  return folder;
}

std::unique_ptr<MessageWindow> MessageWindow::Create(Hwnd handle) {
  if (handle != 0 && !ValidHandle(handle)) {
    throw std::system_error(EINVAL, std::generic_category(), "window handle out of range");
  }
  UniqueFd fd = NewDatagramSocket();
  if (!fd) ThrowErrno("create window socket");
  MessageFolderLock lock;
  const int attempts = handle != 0 ? 1 : kRandomBindAttempts;
  for (int i = 0; i < attempts; ++i) {
    const Hwnd candidate = handle != 0 ? handle : RandomHandle();
    const auto addr = AddressOf(candidate, MessageFolder().native());
    if (!addr) throw std::system_error(ENAMETOOLONG, std::generic_category(), "message folder path too long");
    if (BindOrReclaim(fd.get(), *addr) == BindResult::kBound) {
      return std::unique_ptr<MessageWindow>(new MessageWindow(candidate, fd.release(), addr->sun_path));
    }
  }
  if (handle != 0) return nullptr;
  // Random handles all taken, time after time: the folder is not what it should be.
  throw std::system_error(EADDRINUSE, std::generic_category(), "no free window handle");
}

MessageWindow::~MessageWindow() {
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::optional<WindowMessage> MessageWindow::TryReceive() {
  unsigned char buf[kMessageSize + 1];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (static_cast<std::size_t>(n) == kMessageSize) return Decode(buf);
    // A datagram of any other size is not a message: skip it.
  }
}

std::optional<WindowMessage> MessageWindow::Receive(Clock::Duration timeout, Clock& clock) {
  return ReceiveUntil(clock.DeadlineAfter(timeout), clock);
}

std::optional<WindowMessage> MessageWindow::ReceiveUntil(Clock::TimePoint deadline, Clock& clock) {
  for (;;) {
    if (auto message = TryReceive()) return message;
    if (!clock.WaitReadable(fd_, deadline)) return TryReceive();
  }
}

PostResult Post(Hwnd to, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  if (!ValidHandle(to)) return PostResult::kNoWindow;
  const auto addr = AddressOf(to);
  if (!addr) return PostResult::kNoWindow;
  static thread_local PostSockets sockets;
  return sockets.Post(*addr, Encode({message, wparam, lparam}));
}

bool PostMessage(Hwnd to, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  return Post(to, message, wparam, lparam) == PostResult::kPosted;
}

bool IsWindow(Hwnd handle) {
  if (!ValidHandle(handle)) return false;
  const auto addr = AddressOf(handle);
  return addr && Accepts(*addr);
}

std::optional<Hwnd> ParseHandle(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > kMaxHandle) return std::nullopt;
  return static_cast<Hwnd>(value);
}

std::optional<Hwnd> ParseHandle(std::int64_t value) {
  if (value < 0 || value > kMaxHandle) return std::nullopt;
  return static_cast<Hwnd>(value);
}

std::size_t RemoveDeadWindows() {
  MessageFolderLock lock;
  const std::filesystem::path folder = MessageFolder();
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only names as a bind writes them: other programs' files in the folder are not ours to judge.
    const std::optional<Hwnd> handle = ParseHandle(name);
    if (!handle || !ValidHandle(*handle) || std::to_string(*handle) != name) continue;
    std::error_code entry_ec;
    if (!it->is_socket(entry_ec)) continue;
    const auto addr = AddressOf(*handle, folder.native());
    if (!addr || ConnectError(*addr) != ECONNREFUSED) continue;
    if (::unlink(addr->sun_path) == 0) ++removed;
  }
  return removed;
}

}  // namespace platform
