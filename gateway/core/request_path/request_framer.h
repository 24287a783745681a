// Collects a handheld's bytes up to the closing root tag, in ANSI or UTF-16LE, and turns them into the
// request text with its control flags. No sockets here, so tests and fuzzers drive it directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/core/request_path/back_office_exchange.h"

namespace gateway {

inline constexpr std::size_t kMaxRequestBytes = 4u << 20;

class RequestFramer {
 public:
  enum class State { kNeedMore, kComplete, kTooLarge };
  explicit RequestFramer(std::size_t max_bytes = kMaxRequestBytes) : max_bytes_(max_bytes) {}

  // Appends bytes as they arrived (none: look again at what is held). Bytes that follow the closing tag
  // are kept for the next request, so a handheld that sends its next request early loses nothing.
  State Feed(std::string_view bytes);
  // A zero second byte means UTF-16LE.
  TextMode Mode() const { return mode_; }
  std::size_t Size() const { return buffer_.size(); }
  // The request's bytes up to and including the closing tag; what followed stays for the next request.
  // Before Feed has reported kComplete: everything collected.
  std::string Take();

 private:
  std::string buffer_;
  std::size_t searched_ = 0;  // bytes already searched for the terminator
  std::size_t end_ = 0;       // one past the closing tag once found, else 0
  TextMode mode_ = TextMode::kAnsi;
  std::size_t max_bytes_;
};

// One request as the serving thread acts on it.
struct PreparedRequest {
  std::string text;          // GBK, with a declaration
  std::string peer_address;  // the socket's, or the one named by <!--IP:...-->
  std::string log_part;      // " ,A<bytes>" or " ,U<bytes>" and the named address
  bool disconnect = false;   // cmd="disconnect"
  bool close_after = false;  // dnt="1"
  std::optional<std::string> uid;
  bool resume = false;  // cmd="rest": resend the last reply from character `resume_from` on
  std::size_t resume_from = 0;
};

PreparedRequest PrepareRequest(std::string_view bytes, TextMode mode, std::string peer_address,
                               bool old_version);

}  // namespace gateway
