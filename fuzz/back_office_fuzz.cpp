// The back office's exchange files on arbitrary bytes: a reply (GBK, or UTF-16LE after a byte-order mark),
// the short-message file and the login answer. The first byte picks the file's form.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;

void Reply(const fs::path& txt, const std::string& bytes) {
  if (!platform::WriteFileAtomic(shared::ReplyFile(txt, 1), bytes)) __builtin_trap();
  const auto reply = shared::ReadReply(txt, 1);
  if (!reply) __builtin_trap();
  for (const std::string& line : *reply) {
    if (line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  }
  // The code is the first word: no blanks, and where the first line starts once trimmed.
  const std::string code = shared::ReplyCode(*reply);
  for (char c : code) {
    if (static_cast<unsigned char>(c) <= 0x20) __builtin_trap();
  }
  if (!reply->empty() && !shared::TrimBytes(reply->front()).starts_with(code)) __builtin_trap();
  // What the back office writes in GBK the device reads back unchanged (0xFF leads no GBK text).
  if (!reply->empty() && reply->front().starts_with("\xFF\xFE")) return;
  if (!shared::WriteReply(txt, 2, *reply)) __builtin_trap();
  if (shared::ReadReply(txt, 2) != reply) __builtin_trap();
}

void ShortMessage(const fs::path& txt, const std::string& bytes) {
  if (!platform::WriteFileAtomic(shared::ShortMessageFile(txt), bytes)) __builtin_trap();
  const auto message = shared::ReadShortMessage(txt);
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
  static const testsupport::TempFolder folder("back_office_fuzz");
  static const fs::path txt = [] {
    fs::create_directories(folder.path() / "TXT");
    return folder.path() / "TXT";
  }();
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      Reply(txt, bytes);
      break;
    case 1:
      Reply(txt, "\xFF\xFE" + bytes);
      break;
    case 2:
      ShortMessage(txt, bytes);
      (void)shared::ParseShortMessage(bytes);
      break;
    default:
      if (shared::LoginAccepted(bytes) != (!bytes.empty() && bytes.front() == '1')) __builtin_trap();
      break;
  }
  return 0;
}
