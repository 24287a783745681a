// Single-instance claims: a running program claims its window title in the message folder, so that a
// second start can find the first copy's window handle.
#pragma once

#include <memory>
#include <string_view>

#include "platform/winmsg.h"

namespace platform {

class WindowClaim {
 public:
  // Claims `title` for the window `handle`. nullptr when a live process holds the claim already.
  // A claim left by a dead process is taken over. Throws std::system_error when the message folder fails.
  static std::unique_ptr<WindowClaim> Claim(std::string_view title, Hwnd handle);
  ~WindowClaim();  // gives the claim up
  WindowClaim(const WindowClaim&) = delete;
  WindowClaim& operator=(const WindowClaim&) = delete;

 private:
  explicit WindowClaim(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// The handle of the window whose live claim holds `title`, or 0 when no running copy has claimed it.
Hwnd FindWindowByTitle(std::string_view title);

}  // namespace platform
