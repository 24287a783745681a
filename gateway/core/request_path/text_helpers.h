// Text, code-page, file and program helpers of the gateway. Texts are GBK byte strings; a two-byte character
// (lead 0x81-0xFE, trail 0x40-0xFE except 0x7F) is never split.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64.h"
#include "shared/gbk.h"

namespace gateway {

// A UTF-8 text of this source converted to GBK, for the system's own captions and messages.
std::string Gbk(std::string_view utf8);

// At most `count` bytes of `text` from byte `from` (1-based); a character straddling either end is dropped.
std::string GbkCopy(std::string_view text, int from, int count);
// Cut to `width` bytes, or filled with `filler` until at least `width` long (once more after a cut that
// fell before a two-byte character). With a one-byte filler the result is exactly `width` bytes.
std::string PadRight(std::string_view text, std::string_view filler, int width);
std::string PadRight(std::string_view text, int width);  // blank filler
std::string PadLeft(std::string_view text, std::string_view filler, int width);
void SplitText(std::string_view text, char separator, std::vector<std::string>& list, bool keep_empty);
double FloatOrDefault(std::string_view text, double default_value);
using shared::BlankControlBytes;

// UTF-16LE bytes (a leading zero byte or FF FE mark is skipped) to GBK, and back (no mark).
std::string Utf16ToAnsi(std::string_view bytes);
std::string AnsiToUtf16(std::string_view text);
// The whole file as UTF-16LE (a leading U+FEFF skipped), converted to GBK lines. Throws when unreadable.
std::vector<std::string> ReadUtf16File(const std::filesystem::path& file);

using platform::Base64Encode;
// Ignores blanks and line ends; empty when invalid.
inline std::string Base64Decode(std::string_view text) {
  return platform::Base64Decode(text).value_or("");
}

// Size of a file in bytes; 0 for a folder or a missing file.
std::uintmax_t FileSizeOf(const std::filesystem::path& path);
// Starts `command_line` (program and arguments, split at blanks outside double quotes) in the current
// folder without a shell and without waiting. True when a process was started.
bool RunProgram(const std::string& command_line);

// Appends `text` + CR LF to `file`; a bare file name becomes <program folder>/Log/<exe name><yyyyMM>.log.
// False and nothing written when `text` is empty. Throws std::runtime_error on a failed write.
bool AppendLog(const std::filesystem::path& file, std::string_view text);

// Local time texts of the logs.
std::string TimeMs();        // hh:nn:ss.zzz
std::string LongTime();      // hh:nn:ss
std::string DateTimeText();  // yyyy-mm-dd hh:nn:ss

}  // namespace gateway
