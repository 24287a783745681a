/*
 * Finds where a handheld's request ends among arriving bytes and turns it into GBK text with the
 * flags the server acts on. Feed gathers bytes until the closing tag is in, Take hands out that
 * request and keeps what followed for the next Feed, and PrepareRequest converts it and reads its
 * flags by plain text search, not XML parsing. Mode must be read before Take, which resets it.
 */
#include "gateway/core/request_path/request_framer.h"

#include <charconv>

#include "gateway/core/request_path/text_helpers.h"
#include "shared/gbk.h"

namespace gateway {

namespace {

constexpr std::string_view kAnsiEnd = "</pivorad>";
constexpr std::string_view kUtf16End{"<\0/\0p\0i\0v\0o\0r\0a\0d\0>\0", 20};

// `found` tells only whether `open` was there; with `close` missing the result is everything after
// `open`.
std::string_view Between(std::string_view text, std::string_view open, std::string_view close, bool* found) {
  const std::size_t start = text.find(open);
  *found = start != text.npos;
  if (!*found) return {};
  const std::size_t from = start + open.size();
  const std::size_t end = text.find(close, from);
  return text.substr(from, end == text.npos ? text.npos : end - from);
}

std::size_t ResumeOffset(std::string_view text) {
  bool found = false;
  const std::string_view value = Between(text, "rest=\"", "\"", &found);
  long long n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // 120 in quotes gives 120, while an empty, negative or partly numeric value such as 12x gives 0.
  if (ec != std::errc() || end != value.data() + value.size() || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

}  // namespace

RequestFramer::State RequestFramer::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  const TextMode mode = buffer_.size() >= 2 && buffer_[1] == '\0' ? TextMode::kUtf16 : TextMode::kAnsi;
  // A single byte still counts as ANSI; a zero second byte switches the mode, and the search
  // restarts because the other terminator was never looked for.
  if (mode != mode_) {
    mode_ = mode;
    searched_ = 0;
  }
  const std::string_view end = mode_ == TextMode::kUtf16 ? kUtf16End : kAnsiEnd;
  // Only the new bytes and the tail that could start a terminator are searched again: linear time.
  const std::size_t from = searched_ >= end.size() ? searched_ - (end.size() - 1) : 0;
  // With 100 bytes searched, the ANSI search resumes at 91, the earliest start of a 10-byte tag
  // not yet complete.
  const std::size_t found = std::string_view(buffer_).find(end, from);
  if (found != std::string_view::npos) {
    end_ = found + end.size();
    return State::kComplete;
  }
  searched_ = buffer_.size();
  return buffer_.size() > max_bytes_ ? State::kTooLarge : State::kNeedMore;
}

std::string RequestFramer::Take() {
  std::string out;
  if (end_ == 0 || end_ >= buffer_.size()) {
    out = std::move(buffer_);
    buffer_.clear();
  } else {
    out = buffer_.substr(0, end_);
    // The line end a client puts after its request (CR LF, or its UTF-16 form) belongs to nothing.
    std::size_t next = end_;
    while (next < buffer_.size() && static_cast<unsigned char>(buffer_[next]) <= 0x20) ++next;
    // Zero bytes were skipped too, so 0D 00 0A 00 goes whole and the next request's second byte is
    // where Feed tests it.
    buffer_.erase(0, next);
    // What waits for the next request keeps no room of the large one before it.
    if (buffer_.capacity() > 2 * buffer_.size() + 4096) buffer_.shrink_to_fit();
  }
  // What is left counts as unsearched, so Feed with no new bytes can complete a request that
  // arrived early.
  end_ = 0;
  searched_ = 0;
  mode_ = TextMode::kAnsi;
  return out;
}

PreparedRequest PrepareRequest(std::string_view bytes, TextMode mode, std::string peer_address,
                               bool old_version) {
  PreparedRequest r;
  if (mode == TextMode::kAnsi) {
    r.text = std::string(bytes);
    r.log_part = " ,A" + std::to_string(r.text.size());
  } else {
    r.text = std::string(shared::TrimBytes(Utf16ToAnsi(bytes)));
    r.log_part = " ,U" + std::to_string(2 * r.text.size());
  }
  if (r.text.find("<?xml") != std::string::npos) {
    bool found = false;
    const std::string_view named = Between(r.text, "<!--IP:", "-->", &found);
    if (found) {
      peer_address = BlankControlBytes(named);
      r.log_part += " ," + peer_address;
    }
  } else if (old_version) {
    r.text = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n\r\n<!--IP:" + peer_address + "-->" + r.text;
  } else {
    r.text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n\r\n" + r.text;
  }
  r.peer_address = std::move(peer_address);
  // Taken once r.text has its final form; a later change to it could leave this view and `uid`
  // dangling.
  const std::string_view text = r.text;
  r.disconnect = text.find("cmd=\"disconnect\"") != text.npos;
  r.close_after = text.find("dnt=\"1\"") != text.npos || text.find("dnt='1'") != text.npos;
  bool found = false;
  const std::string_view uid = Between(text, "<pivorad UID=\"", "\"", &found);
  if (found) {
    r.uid = std::string(uid);
    if (text.find("cmd=\"rest\"") != text.npos) {
      r.resume = true;
      r.resume_from = ResumeOffset(text);
    }
  }
  return r;
}

}  // namespace gateway
