// Small file and text helpers the manager shares: exchange-folder tables, one-line files, the log-entry
// writer of the exception log, number normalisation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace termmanager {

// TXT/<name>.Txt (name in UTF-8, looked up ignoring ASCII case) into `lines` (GBK); false and an empty
// list when it cannot be read. The exchange folder is created when missing (throws when it cannot be).
bool LoadTxtFile(const std::filesystem::path& exchange_folder, std::string_view name,
                 std::vector<std::string>& lines);
bool SaveTxtFile(const std::filesystem::path& exchange_folder, std::string_view name,
                 const std::vector<std::string>& lines);
// The file holds `text` as its one line afterwards; throws std::runtime_error("Cannot Create " + path).
void WriteTextFile(const std::filesystem::path& path, std::string_view text);

// Log files past this size are emptied before the next entry (400 blocks of 128 bytes, counted in
// whole blocks: from 51,328 bytes on).
inline constexpr std::uintmax_t kLogEntryLimitBlocks = 400;
// Writes key = value into the ini section `section` of `log_file`; never throws.
void WriteLogEntry(const std::string& value, const std::string& key, const std::filesystem::path& log_file,
                   const std::string& section);

bool IsNumber(std::string_view text);
// "007" -> "7", "3.50" -> "3.5"; "0" for anything that is not a number.
std::string NumText(std::string_view text);

}  // namespace termmanager
