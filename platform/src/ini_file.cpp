/*
 * Reads and edits INI text as a list of lines, so comments, blank lines and lines it cannot parse
 * stay where they are. Nothing is indexed: each lookup scans the lines for the section, then for
 * the key, and names match without regard to ASCII case. Edits change only the lines in memory
 * until Save writes them all out. AppendedLine works apart from that, on raw bytes, for a caller
 * that wants to add one line at the end of a file without rewriting it.
 */
#include "platform/ini_file.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "platform/ascii.h"
#include "platform/files.h"

namespace platform {
namespace {

constexpr std::size_t kMaxIniBytes = 16u << 20;

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The name of a "[section]" line, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  // Without a closing bracket, find gives npos and the rest of the line is the name. Text after
  // the bracket is ignored, so "[ Main ] x" gives "Main".
  return Trim(line.substr(0, line.find(']')));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

// Splits at the first '=', so "url=a=b" has the key "url" and the value "a=b". The views point
// into the line passed in and last only as long as it does.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const auto key = Trim(line.substr(0, eq));
  if (key.empty() || key.front() == ';') return std::nullopt;
  return KeyLine{key, Trim(line.substr(eq + 1))};
}

// A line break inside a value would start a new line of the file.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Half-open indexes into the lines: a header at index 4 with the next header at 7 gives 5 and 7.
// An empty section has begin equal to end.
struct Range {
  std::size_t begin;  // first line after the header
  std::size_t end;    // the next header, or the end
};

// Finds the first section of that name; later duplicates are not read.
std::optional<Range> FindSection(const std::vector<std::string>& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i]);
    if (!name || !EqualsAsciiNoCase(*name, Trim(section))) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !SectionName(lines[end])) ++end;
    return Range{i + 1, end};
  }
  return std::nullopt;
}

// Returns the index of the first matching line, so a later duplicate of the key is not seen. That
// line has passed ParseKeyLine, which is why callers use the parsed result without a check.
std::optional<std::size_t> FindKey(const std::vector<std::string>& lines, std::string_view section,
                                   std::string_view key) {
  const auto range = FindSection(lines, section);
  if (!range) return std::nullopt;
  for (std::size_t i = range->begin; i < range->end; ++i) {
    const auto parsed = ParseKeyLine(lines[i]);
    if (parsed && EqualsAsciiNoCase(parsed->key, Trim(key))) return i;
  }
  return std::nullopt;
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  if (auto bytes = ReadWholeFile(path_, kMaxIniBytes)) lines_ = SplitLines(*bytes);
}

IniFile::IniFile(std::filesystem::path path, std::string_view bytes) : path_(std::move(path)) {
  // Text over the limit leaves the object without lines, so each read gives its default.
  if (bytes.size() <= kMaxIniBytes) lines_ = SplitLines(bytes);
}

IniFile IniFile::FromBytes(std::string_view bytes, std::filesystem::path path) {
  return IniFile(std::move(path), bytes);
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& default_value) const {
  const auto at = FindKey(lines_, section, key);
  if (!at) return default_value;
  return std::string(ParseKeyLine(lines_[*at])->value);
}

// The whole value must be a decimal number that fits an int: "12x", "99999999999" and an empty
// value all give the default.
int IniFile::ReadInteger(const std::string& section, const std::string& key, int default_value) const {
  const std::string text = ReadString(section, key);
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus sign.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return default_value;
  return value;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  if (const auto at = FindKey(lines_, section, key)) {
    // The key keeps the spelling it has in the file, but blanks around it and around the '=' are
    // not kept.
    const auto existing_key = std::string(ParseKeyLine(lines_[*at])->key);
    lines_[*at] = existing_key + "=" + OneLine(value);
    return;
  }
  const std::string line = OneLine(std::string(Trim(key))) + "=" + OneLine(value);
  const auto range = FindSection(lines_, section);
  if (!range) {
    lines_.push_back("[" + OneLine(std::string(Trim(section))) + "]");
    lines_.push_back(line);
    return;
  }
  // After the section's last non-blank line, so blank separators stay before the next section.
  std::size_t at = range->end;
  while (at > range->begin && Trim(lines_[at - 1]).empty()) --at;
  // With "[A]", "x=1", a blank line and "[B]" at 0 to 3, the range is 1 to 3; the blank moves the
  // index back to 2, and the new line goes in right after "x=1".
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
}

void IniFile::EraseKey(const std::string& section, const std::string& key) {
  if (const auto at = FindKey(lines_, section, key))
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*at));
}

bool IniFile::SectionExists(const std::string& section) const {
  return FindSection(lines_, section).has_value();
}

// Keys come in file order, spelled as in the file, with duplicates kept.
std::vector<std::string> IniFile::Keys(const std::string& section) const {
  std::vector<std::string> keys;
  const auto range = FindSection(lines_, section);
  if (!range) return keys;
  for (std::size_t i = range->begin; i < range->end; ++i) {
    if (const auto parsed = ParseKeyLine(lines_[i])) keys.emplace_back(parsed->key);
  }
  return keys;
}

bool IniFile::Save() const {
  // An object made without a path cannot be saved and reports false.
  return !path_.empty() && WriteFileAtomic(path_, ToBytes());
}

// Returns just the line to append, with its CR LF, when that gives the same file as a full rewrite
// would. Otherwise returns nullopt: the key is there already, the section is missing, repeated or
// not the last one, or the line ends are mixed.
std::optional<std::string> IniFile::AppendedLine(std::string_view bytes, const std::string& section,
                                                 const std::string& key, const std::string& value) {
  if (bytes.size() > kMaxIniBytes || bytes.size() < 2 || !bytes.ends_with("\r\n")) return std::nullopt;
  int sections_of_name = 0;
  bool in_section = false;  // the lines after the last header belong to the section asked for
  std::string_view last;
  for (std::size_t start = 0; start < bytes.size();) {
    // Every line ends in CR LF and holds no other CR: any other line end would be written as CR LF, and
    // the file would change before the new line.
    const std::size_t lf = bytes.find('\n', start);
    // The test for an empty line start comes first, since the byte before lf would then lie
    // outside this line, or before the text when start is 0.
    if (lf == std::string_view::npos || lf == start || bytes[lf - 1] != '\r') return std::nullopt;
    // For "a=1" with its CR LF at start 0, lf is 4, and the length 4 - 1 - 0 = 3 leaves out the
    // CR.
    last = bytes.substr(start, lf - 1 - start);
    if (last.find('\r') != std::string_view::npos) return std::nullopt;
    start = lf + 1;
    if (const auto name = SectionName(last)) {
      in_section = EqualsAsciiNoCase(*name, Trim(section));
      if (in_section) ++sections_of_name;
    } else if (in_section) {
      const auto parsed = ParseKeyLine(last);
      if (parsed && EqualsAsciiNoCase(parsed->key, Trim(key))) return std::nullopt;
    }
  }
  // A blank last line would stay after the new one.
  if (!in_section || sections_of_name != 1 || Trim(last).empty()) return std::nullopt;
  return OneLine(std::string(Trim(key))) + "=" + OneLine(value) + "\r\n";
}

std::string IniFile::ToBytes() const {
  return JoinLinesCrlf(lines_);
}

}  // namespace platform
