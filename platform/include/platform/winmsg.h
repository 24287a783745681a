// Window messages between processes: one Unix datagram socket per window in a shared folder.
// A message is a 24-byte little-endian datagram: u32 message, u32 zero, u64 wParam, i64 lParam.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"

namespace platform {

// A window handle: a positive integer below 2^31; 0 means "no window".
using Hwnd = std::uint32_t;

struct WindowMessage {
  std::uint32_t message = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  bool operator==(const WindowMessage&) const = default;
};

// $WINMSG_DIR, else $XDG_RUNTIME_DIR/winmsg, else /tmp/winmsg-<uid>; created with mode 0700.
std::filesystem::path MessageFolder();

// A window that receives messages. Binding reclaims the stale socket of a dead process; the socket is
// removed when the object is destroyed.
class MessageWindow {
 public:
  // Binds a fresh handle (chosen at random among the free ones) or, when `handle` is non-zero, that one.
  // nullptr when that handle is taken by a live window (with handle 0, never). Throws std::system_error for
  // a handle out of range or when the message folder fails.
  static std::unique_ptr<MessageWindow> Create(Hwnd handle = 0);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  Hwnd handle() const { return handle_; }
  // Readable while messages are waiting: watch it from a Qt socket notifier or poll().
  int fd() const { return fd_; }
  std::optional<WindowMessage> TryReceive();
  // The first message to come within `timeout` (or by `deadline`) of `clock`; nullopt when none came.
  std::optional<WindowMessage> Receive(Clock::Duration timeout, Clock& clock = RealClock());
  std::optional<WindowMessage> ReceiveUntil(Clock::TimePoint deadline, Clock& clock = RealClock());

 private:
  MessageWindow(Hwnd handle, int fd, std::filesystem::path path)
      : handle_(handle), fd_(fd), path_(std::move(path)) {}
  Hwnd handle_;
  int fd_;
  std::filesystem::path path_;  // removed on destruction, even if the folder setting changed since
};

// Never blocks. A message that is not posted is dropped: kNoWindow for handle 0 or a window that is gone (no
// socket, or nobody receives on it), kQueueFull when the window's queue is full.
enum class PostResult { kPosted, kNoWindow, kQueueFull };
PostResult Post(Hwnd to, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam);
// Post(...) == kPosted.
bool PostMessage(Hwnd to, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam);
bool IsWindow(Hwnd handle);

// A window handle as it travels: written in decimal on a command line or in a file, or carried in a message's
// wParam or lParam. nullopt when it is none: anything but decimal digits alone, or a value outside
// 0..2^31-1. "0" and 0 are handle 0, no window.
std::optional<Hwnd> ParseHandle(std::string_view text);
std::optional<Hwnd> ParseHandle(std::int64_t value);

// Removes the sockets of windows whose process died without removing them (a kill leaves one behind, and with
// random handles nobody binds that handle again). A live window, one being bound and one being reclaimed at
// the same moment are left alone. Returns how many went.
std::size_t RemoveDeadWindows();

}  // namespace platform
