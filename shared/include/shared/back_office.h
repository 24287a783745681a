// The contract between a device program and the back office: exchange folder, slot files, request header,
// WM_BACKOFFICE codes both ways, login and short-message files, and the table of operation codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

namespace fs = std::filesystem;

// Window messages of the exchange.
inline constexpr std::uint32_t WM_BACKOFFICE = 0x0500;
inline constexpr std::uint32_t WM_NEW_OWNER = 0x0784;
inline constexpr std::uint32_t WM_WATCHDOG_TICK = 3037;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;

// lParam codes of WM_BACKOFFICE. BO_HELLO carries a window handle in lParam; BO_SLOT carries the slot 1..8.
inline constexpr std::int64_t BO_SHORT_MESSAGE = 0;
inline constexpr std::int64_t BO_LOGIN = 10;
inline constexpr std::int64_t BO_DOWNLOAD_DATA = 11;
inline constexpr std::int64_t BO_SHOW = 12;
inline constexpr std::int64_t BO_CLOSING = 16;
inline constexpr int kFirstSlot = 1;
inline constexpr int kLastSlot = 8;

// The exchange folder "TXT" below `program_folder` (an existing "txt" of any case is the same folder).
fs::path ExchangeFolder(const fs::path& program_folder);
// Slot 0 names the online-shop order files (t0.txt in, R0.TXT out) that the gateway relays on slot 1.
fs::path RequestFile(const fs::path& exchange_folder, int slot);  // T<n>.TXT
fs::path ReplyFile(const fs::path& exchange_folder, int slot);    // R<n>.TXT
// The names as written when no file of the slot exists yet: "T<n>.TXT", "R<n>.TXT".
std::string RequestFileName(int slot);
std::string ReplyFileName(int slot);
fs::path LoginFile(const fs::path& exchange_folder);         // DL.TXT
fs::path ShortMessageFile(const fs::path& exchange_folder);  // DX.TXT

// Exchange files are read whole up to this size; a larger file counts as unreadable.
inline constexpr std::size_t kMaxExchangeFileBytes = 16u << 20;
// The lines of an exchange file: GBK as it stands, or UTF-16LE with a byte-order mark converted to GBK.
// nullopt when missing, unreadable or larger than kMaxExchangeFileBytes.
std::optional<std::vector<std::string>> ReadExchangeLines(const fs::path& file);
// The same from the file's bytes.
std::vector<std::string> ParseExchangeLines(std::string_view bytes);
// CR LF after every line; GBK, or UTF-16LE with a byte-order mark. Replaced whole, not synced
// (platform::Durability::kTransient). `modified` as for platform::WriteFileAtomic.
bool WriteExchangeLines(const fs::path& file, const std::vector<std::string>& lines, bool utf16 = false,
                        timespec* modified = nullptr);

// Any other file of the exchange (page files, DX<t>.txt, DL.TXT, R0.TXT, R2.txt): `bytes` as they stand,
// replaced whole, not synced.
bool WriteExchangeFile(const fs::path& file, std::string_view bytes);

// Line 1 of a request: the code left-justified in 5 columns, then the device's identity. Control bytes in
// either become blanks, so a device's name can never start a new line.
std::string RequestHeader(std::string_view op_code, std::string_view identity);
// "KJ   007": the header for a terminal number written with three digits.
std::string TerminalRequestHeader(std::string_view op_code, int terminal);

// A whole request file: header plus field lines, CR LF after every line, written atomically.
bool WriteRequest(const fs::path& exchange_folder, int slot, const std::vector<std::string>& lines);
// A reply file's lines (GBK, UTF-16LE with a BOM converted to GBK); nullopt when missing or too large.
std::optional<std::vector<std::string>> ReadReply(const fs::path& exchange_folder, int slot);
// The code at the start of a request's or a reply's line 1: the first word of at most four bytes ("DC",
// "ZDCX", "刷新"): the first four bytes trimmed, cut at a blank inside them.
std::string LineCode(std::string_view line);
// LineCode of the reply's line 1; empty for an empty reply.
std::string ReplyCode(const std::vector<std::string>& reply);
// The back office's side of a slot.
std::optional<std::vector<std::string>> ReadRequest(const fs::path& exchange_folder, int slot);
bool WriteReply(const fs::path& exchange_folder, int slot, const std::vector<std::string>& lines,
                bool utf16 = false);
bool IsSlot(std::int64_t n);

// DX.TXT: a short message for one terminal (first line only).
struct ShortMessage {
  std::string sender;  // bytes 1-3
  int target = 0;      // bytes 5-7, three digits (0..999)
  std::string text;    // bytes 9 to the line end
};
std::optional<ShortMessage> ParseShortMessage(std::string_view first_line);
std::string FormatShortMessage(const ShortMessage& message);  // target written as three digits
std::optional<ShortMessage> ReadShortMessage(const fs::path& exchange_folder);
bool WriteShortMessage(const fs::path& exchange_folder, const ShortMessage& message);

// DL.TXT: the answer's first character "1" means accepted.
bool LoginAccepted(std::string_view dl_contents);

struct OpCodeInfo {
  std::string_view code;  // UTF-8 in source; 刷新 is converted where it travels
  std::string_view meaning;
  std::string_view used_by;  // subsystem digits
};
std::span<const OpCodeInfo> OpCodeTable();
const OpCodeInfo* FindOpCode(std::string_view code);  // code in UTF-8 or GBK

}  // namespace shared
