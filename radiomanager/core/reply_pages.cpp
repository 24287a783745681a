/*
 * Turns a back office reply into fixed-width page lines, keeps them in one file per terminal and
 * cuts 'U' packets from that file. ReplyToSwapFile must run before SendReplyPage, which holds
 * nothing in memory and rereads the file for each page. A new reply replaces the file, so later
 * page requests are served from the newest one.
 */
#include "radiomanager/core/reply_pages.h"

#include <algorithm>

#include "platform/files.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/second_model.h"
#include "shared/back_office.h"

namespace radiomanager {

namespace {

constexpr std::size_t kMaxReplyLineBytes = 1999;
constexpr std::size_t kMaxPageFileBytes = 4u << 20;

}  // namespace

fs::path SwapFolder(const fs::path& exchange_folder) {
  return platform::ResolveNoCase(exchange_folder, "SWAP");
}

fs::path PageFile(const fs::path& exchange_folder, int terminal) {
  return SwapFolder(exchange_folder) / ("Swap" + std::to_string(terminal) + ".txt");
}

// Each row is padded to kPageLineBytes. `lines` receives the full count, even past the limit, so
// the caller can report how many pages the reply had.
std::string ReplyToPageText(const std::vector<std::string>& reply_lines, std::size_t* lines) {
  std::string out;
  std::size_t count = 0;
  // Lines past what a terminal can page are counted, not kept.
  const auto piece = [&](std::string_view text) {
    if (count++ >= kMaxPageFileLines) return;
    out.append(text);
    out.append(kPageLineBytes - text.size(), ' ');
    out += "\r\n";
  };
  for (const std::string& whole : reply_lines) {
    // Lines are read in pieces of at most 1999 bytes, as a line reader with that buffer would.
    for (std::size_t from = 0; from == 0 || from < whole.size(); from += kMaxReplyLineBytes) {
      // An empty line still passes once, giving a blank row. A 2000-byte line splits into 1999 +
      // 1, and the last byte starts a new row.
      std::string_view line = std::string_view(whole).substr(from, kMaxReplyLineBytes);
      while (line.size() > kPageLineBytes) {
        piece(line.substr(0, kPageLineBytes));
        line.remove_prefix(kPageLineBytes);
      }
      piece(line);
    }
  }
  if (lines) *lines = count;
  return out;
}

// Returns the page count before any limit; BuildReplyPage applies kMaxPages. A folder that cannot
// be created shows up as a failed write.
std::optional<int> ReplyToSwapFile(const fs::path& exchange_folder, std::string_view reply, int terminal) {
  std::string page_file;
  std::size_t lines = 0;
  if (auto second_model = SecondModelPageFile(reply)) {
    page_file = std::move(*second_model);
    lines = platform::SplitLines(page_file).size();
  } else {
    page_file = ReplyToPageText(shared::ParseExchangeLines(reply), &lines);
  }
  std::error_code ec;
  fs::create_directories(SwapFolder(exchange_folder), ec);
  // A page file lives until the terminal's next reply: replaced whole, not synced.
  if (!shared::WriteExchangeFile(PageFile(exchange_folder, terminal), page_file)) return std::nullopt;
  return PageCount(lines);
}

int PageCount(std::size_t lines) {
  // The first branch also keeps the unsigned lines - 2 from wrapping for 0 or 1 line.
  return lines <= 8 ? 1 : static_cast<int>((lines - 2) / kLinesPerPage + 1);
}

std::optional<std::vector<std::uint8_t>> BuildReplyPage(const std::vector<std::string>& page_lines, int page,
                                                        int kind) {
  if (page_lines.empty()) return std::nullopt;
  const int pages = std::min(PageCount(page_lines.size()), kMaxPages);
  if (page < 1 || page > pages) return std::nullopt;
  std::vector<std::uint8_t> out = {'U', static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(pages),
                                   static_cast<std::uint8_t>(page)};
  const std::size_t first = 1 + static_cast<std::size_t>(page - 1) * kLinesPerPage;
  for (std::size_t i = first; i < page_lines.size() && i < first + kLinesPerPage; ++i) {
    const std::string_view line = std::string_view(page_lines[i]).substr(0, kPageLineBytes);
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

std::vector<std::string> ReadPageLines(const fs::path& exchange_folder, int terminal) {
  const auto bytes = platform::ReadWholeFile(PageFile(exchange_folder, terminal), kMaxPageFileBytes);
  // An unreadable file becomes no lines, for which BuildReplyPage gives no packet and
  // SendReplyPage returns false.
  if (!bytes) return {};
  return platform::SplitLines(*bytes);
}

bool SendReplyPage(DeviceSdk& sdk, const fs::path& exchange_folder, int page, int base_id, int terminal,
                   int kind) {
  auto packet = BuildReplyPage(ReadPageLines(exchange_folder, terminal), page, kind);
  if (packet && page == 1) {
    const auto file = platform::ReadWholeFile(PageFile(exchange_folder, terminal), kMaxPageFileBytes);
    // A second-model file replaces only page 1; further pages keep the ordinary layout.
    if (auto second_model = file ? SecondModelFirstPage(*file, kind) : std::nullopt)
      packet = std::move(second_model);
  }
  if (!packet) return false;
  sdk.SendData(static_cast<std::uint8_t>(terminal), *packet, static_cast<std::uint8_t>(base_id));
  return true;
}

}  // namespace radiomanager
