// The bridge's 32 operations: the op byte a terminal sends, the request lines written for it to the back
// office, and the code a reply starts with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

inline constexpr int kOpCount = 32;
inline constexpr int kOpByteOffset = 0x4C;  // op byte = op index + 76
inline constexpr int kLoginOp = 0;          // DL: the reply carries the computer's time
inline constexpr int kMessageOp = 1;        // XGMM: also the op of the canned texts

// The code of op `index` as the table holds it (index 30 is QCJE); nullopt outside 0..31.
std::optional<std::string_view> OpCode(int index);
// The op a reply headed `code` answers: exact, case-sensitive; YDKT (written for QCJE) maps to 30 too.
std::optional<int> OpIndexOfCode(std::string_view code);
// The code of a reply file's first line: its first 4 bytes after trimming, trimmed again.
std::string ReplyCodeOfLine(std::string_view first_line);

// pad(x, w): blanks appended until x is w + 1 bytes long; a longer x stays as it is.
std::string PadWithBlanks(std::string_view text, std::size_t width);

struct RequestLines {
  std::vector<std::string> lines;      // written to T1.txt (GBK)
  std::vector<std::string> log_lines;  // the same with passwords masked
};

// The request for op `index` from `terminal` with the terminal's `text` and 12-hex-digit time stamp;
// nullopt for an op outside the table. Ops 18, 19, 23 and 29 give no lines (an empty request file).
// Control bytes in the terminal's fields become blanks so that a field can never start a new line.
std::optional<RequestLines> BuildRequestLines(int index, int terminal, std::string_view text,
                                              std::string_view stamp_hex);

// "12:05:09": bytes 2, 1 and 0 of the time stamp (hours, minutes, seconds in BCD) as hex digits.
std::string OrderTimeText(std::string_view stamp_hex);

}  // namespace bridge
