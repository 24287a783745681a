// GBK (code page 936) text. Inside the programs such text is a byte string; conversions happen only at the
// edges and never throw: what does not convert becomes '?'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shared {

std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);
// UTF-16LE bytes without a byte-order mark.
std::string GbkToUtf16le(std::string_view gbk);
std::string Utf16leToGbk(std::string_view utf16le);
std::string Utf8ToUtf16le(std::string_view utf8);
std::string Utf16leToUtf8(std::string_view utf16le);
// The byte-order mark of UTF-16LE files and peers.
inline constexpr std::string_view kUtf16leBom{"\xFF\xFE", 2};
// The text part of UTF-16LE bytes: a leading byte-order mark is skipped (or, with `zero_lead`, a single
// leading zero byte, which some senders put first instead), and an odd last byte is dropped.
std::string_view Utf16leText(std::string_view bytes, bool zero_lead = false);

// A lead byte 0x81-0xFE followed by a trail byte 0x40-0xFE (not 0x7F) is one two-byte character.
bool IsGbkLead(unsigned char c);
bool IsGbkPair(unsigned char lead, unsigned char trail);
// Length of the character starting at byte `pos` (1 or 2).
std::size_t GbkCharLength(std::string_view text, std::size_t pos);

// The longest prefix of at most `width` bytes that does not end inside a character.
std::string_view GbkPrefix(std::string_view text, std::size_t width);
// Bytes [from, from+count) (0-based) never splitting a character: a pair straddling either end is dropped.
std::string GbkSubstr(std::string_view text, std::size_t from, std::size_t count);
// Cut to `width` bytes at a character boundary, then padded with blanks to exactly `width` bytes.
std::string GbkPadRight(std::string_view text, std::size_t width, char fill = ' ');
std::string GbkPadLeft(std::string_view text, std::size_t width, char fill = ' ');
// Removes leading/trailing bytes <= 0x20.
std::string_view TrimBytes(std::string_view text);
std::string_view TrimRightBytes(std::string_view text);
// Folds single-byte ASCII letters only, never the bytes of a two-byte character.
std::string GbkUpper(std::string_view text);
std::string GbkLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Control bytes (below 0x20, and 0x7F) become blanks, so that a field value can never start a new line.
std::string BlankControlBytes(std::string_view text);

// A log or memo line that quotes outside input keeps at most this many bytes of it.
inline constexpr std::size_t kMaxQuotedBytes = 4096;
// A log or memo line holds its own words and a quote or two, each cut by its writer; the log and the memo
// cut (to kMaxQuotedBytes) only a longer line, which quoted something uncut. A quote is cut once, so its
// count stays its own.
inline constexpr std::size_t kMaxLogLineBytes = 3 * kMaxQuotedBytes;
// `text` as it stands when it fits in `max_bytes`; otherwise its first bytes (never half a character)
// followed by " ...(<n> bytes)" with the original size.
std::string CutForLog(std::string_view text, std::size_t max_bytes = kMaxQuotedBytes);

}  // namespace shared
