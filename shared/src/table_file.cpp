/*
 * Reads text tables of fixed byte columns whose text may hold two-byte GBK characters. ReadTable
 * finds a file in any letter case and splits it into lines; TableLine then cuts columns out of a
 * line without splitting a character. Trimmed, IsBlank and IntOr interpret the resulting pieces.
 */
#include "shared/table_file.h"

#include <algorithm>
#include <charconv>

#include "platform/files.h"
#include "shared/gbk.h"

namespace shared {

namespace {

// The columns tile the line: each begins where the one before ends.
constexpr bool ColumnsTile() {
  // Column positions count from 1, so Raw subtracts one to get a byte offset.
  int next = 1;
  for (const Column& column : dish::kColumns) {
    if (column.from != next) return false;
    next = column.last() + 1;
  }
  return true;
}
static_assert(ColumnsTile());
static_assert(dish::kLineBytes == 172 && dish::kBaseBytes == 100 && dish::kMaxMethodIds == 15);

}  // namespace

TableLine::TableLine(std::string_view line) : line_(line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    // Only a byte from 0x81 on can lead a pair; most table bytes are ASCII.
    if (static_cast<unsigned char>(line[i]) < 0x81) continue;
    if (!IsGbkPair(static_cast<unsigned char>(line[i]), static_cast<unsigned char>(line[i + 1]))) continue;
    if (trail_.empty()) trail_.assign(line.size(), false);
    // Marks the second byte and steps over it, so that it is not taken for the lead of another
    // pair. trail_ stays empty for a line without pairs.
    trail_[++i] = true;
  }
}

std::string_view TableLine::Raw(Column column) const {
  if (column.from < 1 || column.width <= 0) return {};
  std::size_t begin = static_cast<std::size_t>(column.from - 1);
  if (begin >= line_.size()) return {};
  std::size_t end = column.width >= kToEnd
                        ? line_.size()
                        : std::min(line_.size(), begin + static_cast<std::size_t>(column.width));
  // A character cut by either edge is left out whole: in "a\xB2\xCB", columns 1 to 2 give "a", and
  // columns 3 to 3 give nothing.
  if (!IsCharStart(begin)) ++begin;
  if (!IsCharStart(end)) --end;
  if (begin >= end) return {};
  return line_.substr(begin, end - begin);
}

std::string TableLine::Field(Column column) const {
  return Trimmed(Raw(column));
}

std::string Trimmed(std::string_view text) {
  return std::string(TrimBytes(text));
}

bool IsBlank(std::string_view text) {
  return TrimBytes(text).empty();
}

int IntOr(std::string_view text, int fallback) {
  text = TrimBytes(text);
  int value = 0;
  // from_chars accepts a minus but no plus, so the plus is skipped here.
  auto begin = text.data() + (text.starts_with('+') ? 1 : 0);
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // The whole text must be a number that fits an int: "12a", blank text and an overflowing value
  // give the fallback.
  return error == std::errc{} && end == text.data() + text.size() && begin != end ? value : fallback;
}

std::vector<std::string> ParseTable(std::string_view bytes) {
  return platform::SplitLines(bytes);
}

std::optional<std::vector<std::string>> ReadTable(const std::filesystem::path& txt, std::string_view name) {
  auto path = platform::FindNoCase(txt, name);
  if (!path) return std::nullopt;
  auto bytes = platform::ReadWholeFile(*path, kMaxTableBytes);
  if (!bytes) return std::nullopt;
  return ParseTable(*bytes);
}

bool TableExists(const std::filesystem::path& txt, std::string_view name) {
  auto path = platform::FindNoCase(txt, name);
  std::error_code ec;
  // The error_code overload reports failure as false instead of throwing; a directory of that name
  // is not a table.
  return path && std::filesystem::is_regular_file(*path, ec);
}

}  // namespace shared
