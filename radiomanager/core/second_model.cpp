/*
 * Recognises texts that begin with "MQ" and converts them between the form the terminal uses and
 * the form the back office uses. Requests pass through SecondModelRequestText, which unpacks
 * orders. Replies pass through SecondModelPageFile, which packs the body, and SecondModelFirstPage
 * then builds the radio page from that page file. The two reply functions answer nullopt for other
 * texts, and no function keeps state between calls.
 */
#include "radiomanager/core/second_model.h"

#include <algorithm>

#include "platform/files.h"
#include "radiomanager/core/lzma_pack.h"
#include "radiomanager/core/reply_pages.h"

namespace radiomanager {

namespace {

constexpr std::size_t kMaxBodyBytes = 5000;

bool IsPackedReply(std::string_view first_line) {
  return first_line.starts_with("MQZD") || first_line.starts_with("MQZT");
}

// The length of line 1 with its line end (CR LF, LF or CR).
std::size_t FirstLineEnd(std::string_view text) {
  // In "MQZD\r\nabc" the CR is at 4 and an LF follows, so the result is 6 and the body starts at
  // 'a'. A text without a line end is all first line and leaves an empty body.
  const std::size_t end = text.find_first_of("\r\n");
  if (end == std::string_view::npos) return text.size();
  if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') return end + 2;
  return end + 1;
}

}  // namespace

bool IsSecondModelText(std::string_view text) {
  return text.starts_with("MQ");
}

std::string SecondModelRequestText(std::string_view text) {
  if (!text.starts_with("MQDC")) return std::string(text);
  auto order = LzmaDecodeMemory(text.substr(4));
  if (!order) return {};
  return "MQDC" + *order;
}

std::optional<std::string> SecondModelPageFile(std::string_view reply) {
  if (!IsSecondModelText(reply)) return std::nullopt;
  if (!IsPackedReply(reply)) return std::string(reply);
  const std::size_t head = FirstLineEnd(reply);
  std::string out(reply.substr(0, head));
  if (auto packed = LzmaEncodeMemory(reply.substr(head, kMaxBodyBytes))) out += *packed;
  return out;
}

std::optional<std::vector<std::uint8_t>> SecondModelFirstPage(std::string_view page_file, int kind) {
  if (!IsSecondModelText(page_file)) return std::nullopt;
  const int pages = std::min(PageCount(platform::SplitLines(page_file).size()), kMaxPages);
  std::vector<std::uint8_t> out = {'U', static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(pages), 1};
  const std::string_view body = page_file.substr(FirstLineEnd(page_file)).substr(0, kMaxBodyBytes);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace radiomanager
