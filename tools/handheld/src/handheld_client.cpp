/*
 * Plays the device side of the gateway's XML protocol over a blocking TCP socket. Requests are
 * built as GBK text, converted to UTF-16 if the mode asks for it, and sent whole or in small
 * pieces. Received bytes collect in pending_, from which ReadReply cuts one reply at a time by its
 * closing tag and line end. One deadline covers a whole reply, however many reads it takes.
 * Connect must come before any sending or reading.
 */
#include "handheld/handheld_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "gateway/core/program/gateway_settings.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/errors.h"
#include "shared/gbk.h"

namespace handheld {

namespace {

constexpr std::string_view kAnsiEnd = "</pivorad>\r\n";
// The explicit length 4 is needed: built from a plain C string, the suffix would stop at its first
// zero byte and be empty.
const std::string kUtf16End = gateway::AnsiToUtf16("</pivorad>") + std::string("\0\0\r\n", 4);

std::string KeyText(const ClientOptions& options) {
  return options.key_text.empty() ? gateway::kDefaultScrambleKey : options.key_text;
}

}  // namespace

HandheldClient::HandheldClient(ClientOptions options) : options_(std::move(options)) {}
HandheldClient::~HandheldClient() {
  Close();
}

void HandheldClient::Connect() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(options_.host.c_str(), std::to_string(options_.port).c_str(), &hints, &found) != 0 ||
      !found) {
    // getaddrinfo reports errors with codes of its own, not errno values, so a fixed errno value
    // stands in for them.
    throw std::system_error(EHOSTUNREACH, std::generic_category(), "resolve " + options_.host);
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int rc = fd_ < 0 ? -1 : ::connect(fd_, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  if (rc != 0) {
    // Kept before Close, whose ::close call may overwrite errno.
    const int error = errno;
    Close();
    throw std::system_error(error, std::generic_category(), "connect");
  }
  closed_ = false;
  // Drops bytes left from an earlier connection, which would otherwise be read as the first reply
  // of this one.
  pending_.clear();
}

void HandheldClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// `data` and `extra` go in as they are, without escaping, so the caller supplies valid XML.
// `extra` follows the closing quote of dev directly and must begin with a blank, as in " a=\"1\"".
std::string HandheldClient::BuildRequest(std::string_view command, std::string_view data,
                                         std::string_view extra) const {
  const std::string cmd =
      options_.mode == Mode::kTablet
          ? gateway::Base64Encode(gateway::ScrambleText(command, options_.uid, KeyText(options_)))
          : std::string(command);
  return "<?xml version=\"1.0\" encoding=\"GBK\"?><pivorad UID=\"" + options_.uid + "\" cmd=\"" + cmd +
         "\" seq=\"1\" dev=\"" + options_.dev + "\"" + std::string(extra) + "><data>" + std::string(data) +
         "</data></pivorad>";
}

void HandheldClient::Send(std::string_view request, std::size_t segment) {
  SendBytes(options_.mode == Mode::kUtf16 ? gateway::AnsiToUtf16(request) : std::string(request), segment);
}

void HandheldClient::SendBytes(std::string_view bytes, std::size_t segment) {
  if (segment == 0) segment = bytes.size();
  while (!bytes.empty()) {
    // Ten bytes with a segment of 4 go out as 4, 4 and 2. A short write just moves the start
    // forward by what was taken.
    const std::size_t piece = std::min(segment, bytes.size());
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE, which is thrown below,
    // instead of raising SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), piece, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw platform::ErrnoError("send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Adds at most one read to pending_. False covers a passed deadline, a failed poll, a missing
// socket and a closed connection; only an end or error from recv sets closed_, which is how
// WaitClosed tells them apart.
bool HandheldClient::ReadMore(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (fd_ < 0 || closed_ || left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> HandheldClient::ReadReply() {
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  const std::string_view end = options_.mode == Mode::kUtf16 ? std::string_view(kUtf16End) : kAnsiEnd;
  while (true) {
    // Searches the whole buffer again after each read, because the end mark may be split between
    // two of them.
    const std::size_t at = pending_.find(end);
    if (at != std::string::npos) {
      // Cuts off only the line end, 2 bytes or 4 in UTF-16, and keeps the closing tag, which
      // Unwrap relies on.
      std::string reply = pending_.substr(0, at + end.size() - (options_.mode == Mode::kUtf16 ? 4 : 2));
      // Bytes after the mark stay for the next call, so two replies arriving in one read are
      // returned one by one.
      pending_.erase(0, at + end.size());
      return Unwrap(std::move(reply));
    }
    if (!ReadMore(deadline)) break;
  }
  if (pending_.empty()) return std::nullopt;
  // Hands over what came without an end mark, unconverted, and empties the buffer.
  return std::exchange(pending_, {});
}

std::string HandheldClient::Unwrap(std::string bytes) const {
  if (options_.mode == Mode::kUtf16) return gateway::Utf16ToAnsi(bytes);
  // A tablet also gets plain replies. Those start with "<", a character outside the Base64
  // alphabet, so the first byte decides.
  if (options_.mode == Mode::kTablet && !bytes.starts_with("<")) {
    // Base64 of the scrambled reply, then "</pivorad>" in plain text.
    const std::string scrambled = gateway::Base64Decode(bytes.substr(0, bytes.size() - 10));
    return gateway::UnscrambleText(scrambled, options_.uid, KeyText(options_));
  }
  return bytes;
}

std::optional<std::string> HandheldClient::Exchange(std::string_view command, std::string_view data) {
  // Replies are matched to requests by order alone; one left unread from an earlier Send would be
  // returned here first.
  Send(BuildRequest(command, data));
  return ReadReply();
}

bool HandheldClient::WaitClosed() {
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  while (ReadMore(deadline)) pending_.clear();
  return closed_;
}

std::string HandheldClient::ToUtf8(const std::string& reply) {
  const std::size_t end = reply.find("?>");
  // Only the XML declaration is searched, so "UTF-8" within the data has no effect. Without "?>"
  // the head is empty and the reply is treated as GBK.
  const std::string_view head = std::string_view(reply).substr(0, end == std::string::npos ? 0 : end);
  const bool utf8 =
      head.find("UTF-8") != std::string_view::npos || head.find("utf-8") != std::string_view::npos;
  return utf8 ? reply : shared::GbkToUtf8(reply);
}

}  // namespace handheld
