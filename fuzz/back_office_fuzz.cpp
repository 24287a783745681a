// The back office's exchange files on arbitrary bytes, parsed from memory: a reply (GBK, or UTF-16LE after
// a byte-order mark), the short-message file and the login answer. The first byte picks the file's form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace {

void Reply(const std::string& bytes) {
  const std::vector<std::string> reply = shared::ParseExchangeLines(bytes);
  for (const std::string& line : reply) {
    if (line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  }
  // The code: at most four bytes, no blank inside, where the first line starts once trimmed.
  const std::string code = shared::ReplyCode(reply);
  if (code.size() > 4 || code.find(' ') != std::string::npos) __builtin_trap();
  if (!reply.empty() && !shared::TrimBytes(reply.front()).starts_with(code)) __builtin_trap();
  // What the back office writes in GBK the device reads back unchanged (0xFF leads no GBK text).
  if (!reply.empty() && reply.front().starts_with("\xFF\xFE")) return;
  if (shared::ParseExchangeLines(platform::JoinLinesCrlf(reply)) != reply) __builtin_trap();
}

void ShortMessage(const std::string& bytes) {
  const std::vector<std::string> lines = shared::ParseExchangeLines(bytes);
  if (lines.empty()) return;
  const auto message = shared::ParseShortMessage(lines.front());
  if (!message) return;
  if (message->target < 0 || message->target > 999) __builtin_trap();
  // Written again and read back: the same target, blanks in place of control bytes.
  const auto again = shared::ParseShortMessage(shared::FormatShortMessage(*message));
  if (!again || again->target != message->target ||
      again->sender != shared::TrimBytes(shared::BlankControlBytes(message->sender)) ||
      again->text != shared::BlankControlBytes(message->text)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      Reply(bytes);
      break;
    case 1:
      Reply("\xFF\xFE" + bytes);
      break;
    case 2:
      ShortMessage(bytes);
      (void)shared::ParseShortMessage(bytes);
      break;
    default:
      if (shared::LoginAccepted(bytes) != (!bytes.empty() && bytes.front() == '1')) __builtin_trap();
      break;
  }
  return 0;
}
