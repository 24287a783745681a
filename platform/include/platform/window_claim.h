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
  // Claims `title` for `handle` even while a live process holds it: the newest claim is the one that
  // counts. `replaced` gets the window of the live claim this one replaced (0: none), whose holder is to
  // let go. Throws as Claim.
  static std::unique_ptr<WindowClaim> TakeOver(std::string_view title, Hwnd handle, Hwnd* replaced);
  ~WindowClaim();  // gives the claim up, unless a newer one took its place
  WindowClaim(const WindowClaim&) = delete;
  WindowClaim& operator=(const WindowClaim&) = delete;

  // False once a newer claim took this one's place (TakeOver).
  bool Held() const;

 private:
  explicit WindowClaim(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  // Claim's work, under the message folder's lock.
  static std::unique_ptr<WindowClaim> ClaimLocked(const std::filesystem::path& path, Hwnd handle);
  int fd_;
  std::filesystem::path path_;
};

// The handle of the window whose live claim holds `title`, or 0 when no running copy has claimed it.
Hwnd FindWindowByTitle(std::string_view title);

}  // namespace platform
