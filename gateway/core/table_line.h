// Fixed byte columns of the exchange folder's text tables (GBK, one record a line, columns from 1).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

struct Column {
  int from;   // first byte, counted from 1
  int width;  // bytes; kToEnd runs to the end of the line
};
inline constexpr int kToEnd = 1 << 30;

// One line of a table. A column never splits a two-byte character: a pair straddling either end of the
// column is left out, so malformed lines cannot leak half characters into replies or request files.
class TableLine {
 public:
  explicit TableLine(std::string_view line);

  std::string_view Raw(Column column) const;  // untrimmed
  std::string Field(Column column) const;     // trimmed of bytes up to 0x20 at both ends
  std::size_t size() const { return line_.size(); }

 private:
  bool IsCharStart(std::size_t pos) const { return pos >= line_.size() || trail_.empty() || !trail_[pos]; }

  std::string_view line_;
  std::vector<bool> trail_;  // byte is the second half of a two-byte character; empty for plain ASCII
};

// Bytes up to 0x20 removed at both ends.
std::string Trimmed(std::string_view text);
bool IsBlank(std::string_view text);
// The decimal integer of a trimmed text (optional sign), else `fallback`.
int IntOr(std::string_view text, int fallback);

// Tables are small; anything beyond this is not a table and is refused like an unreadable file.
inline constexpr std::size_t kMaxTableBytes = 32u << 20;

// The exchange folder "txt" under the program folder ("TXT" and "txt" are one folder).
std::filesystem::path TxtFolder(const std::filesystem::path& program_folder);
// A table's lines; nullopt when missing, unreadable or too large.
std::optional<std::vector<std::string>> ReadTable(const std::filesystem::path& txt, std::string_view name);
bool TableExists(const std::filesystem::path& txt, std::string_view name);

}  // namespace gateway
