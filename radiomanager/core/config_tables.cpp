/*
 * Reads the radio side's text tables from the exchange folder into plain structs and keeps the
 * terminal list that threads share. Each reader loads a whole file, cuts it to its line limit,
 * drops skippable lines and splits the rest into tokens; a missing file simply yields an empty
 * result. RecordChannel is the one writer here and rewrites the channel file as a whole.
 * TerminalTable holds the entries behind a mutex and hands out copies or row indexes, so no
 * reference to its data leaves the lock.
 */
#include "radiomanager/core/config_tables.h"

#include <cstdlib>

#include "platform/files.h"
#include "shared/gbk.h"

namespace radiomanager {

namespace {

constexpr std::size_t kMaxTableFileBytes = 1u << 20;

std::vector<std::string> ReadLines(const fs::path& folder, const char* name) {
  const auto path = platform::FindNoCase(folder, name);
  if (!path) return {};
  const auto bytes = platform::ReadWholeFile(*path, kMaxTableFileBytes);
  if (!bytes) return {};
  return platform::SplitLines(*bytes);
}

// Only the first byte decides: a line that begins with a blank is skipped even if text follows. A
// leading tab is not caught, so the table readers also check for an empty token list.
bool Skipped(const std::string& line) {
  return line.empty() || line[0] == ' ' || line[0] == '\r' || line[0] == '\n';
}

// atoi stops at the first character that is no digit and yields 0 when there is none, so "12A"
// gives 12 and "abc" gives 0.
int Value(const std::string& token) {
  return std::atoi(token.c_str());
}

}  // namespace

std::vector<std::string> LineTokens(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of the line leave start at the end with nothing after it; this test keeps
    // them from adding an empty token.
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

std::vector<std::uint8_t> ReadStationIds(const fs::path& exchange_folder,
                                         const std::function<void(const std::string&)>& skipped) {
  std::vector<std::string> lines = ReadLines(exchange_folder, kStationFile);
  // The cut comes before skipping, so an empty line among the first eight still uses up one of the
  // eight places.
  if (lines.size() > kMaxStations) lines.resize(kMaxStations);
  std::vector<std::uint8_t> ids;
  for (const std::string& line : lines) {
    if (Skipped(line)) continue;
    // Only one digit names a station: "12" is station 1. Anything else would name no exchange slot.
    if (line[0] < '1' || line[0] > '8') {
      // The callback may be empty, hence the test; it gets at most 64 bytes of the line.
      if (skipped) skipped(line.substr(0, 64));
      continue;
    }
    ids.push_back(static_cast<std::uint8_t>(line[0] - '0'));
  }
  return ids;
}

std::vector<StationInfo> ReadStationTable(const fs::path& exchange_folder) {
  std::vector<std::string> lines = ReadLines(exchange_folder, kStationFile);
  if (lines.size() > kMaxStations) lines.resize(kMaxStations);
  std::vector<StationInfo> stations;
  for (const std::string& line : lines) {
    if (Skipped(line)) continue;
    const auto tokens = LineTokens(line);
    if (tokens.empty()) continue;  // a line of tabs names nothing
    StationInfo s;
    s.id = Value(tokens[0]);
    if (tokens.size() > 1) s.port = tokens[1].substr(0, 11);
    stations.push_back(s);
  }
  const std::vector<std::string> channels = ReadLines(exchange_folder, kChannelFile);
  // Row i of the channel file is paired with the i-th station kept, and counts only if its first
  // token equals that station's port. Otherwise the channel stays 0.
  for (std::size_t i = 0; i < stations.size() && i < channels.size(); ++i) {
    if (Skipped(channels[i])) continue;
    const auto tokens = LineTokens(channels[i]);
    if (tokens.size() > 1 && tokens[0] == stations[i].port) stations[i].channel = Value(tokens[1]);
  }
  return stations;
}

bool RecordChannel(const fs::path& exchange_folder, const std::string& port, int channel) {
  const fs::path path = platform::ResolveNoCase(exchange_folder, kChannelFile);
  const auto bytes = platform::ReadWholeFile(path, kMaxTableFileBytes);
  // Without a readable file the list starts empty, so the line appended below becomes the whole
  // content.
  std::vector<std::string> lines = bytes ? platform::SplitLines(*bytes) : std::vector<std::string>{};
  // The channel is one character wide in the file, and the mask keeps it within '0' to '7'.
  const char digit = static_cast<char>('0' + (channel & 7));
  bool found = false;
  for (std::string& line : lines) {
    const auto tokens = LineTokens(line);
    if (!Skipped(line) && !tokens.empty() && tokens[0] == port) {
      // The search starts just behind the port name and overwrites one character, leaving the rest
      // of the line alone. With port "COM1" and channel 5, "COM1 3" has its digit at index 5 and
      // becomes "COM1 5".
      const std::size_t at = line.find_first_not_of(" \t", port.size());
      if (at != std::string::npos) line[at] = digit;
      found = true;
      break;
    }
  }
  if (!found) lines.push_back(port + " " + digit);
  return platform::WriteFileAtomic(path, platform::JoinLinesCrlf(lines));
}

std::vector<TerminalEntry> ReadTerminalEntries(const fs::path& exchange_folder) {
  std::vector<std::string> lines = ReadLines(exchange_folder, kTerminalFile);
  if (lines.size() > kMaxTerminals) lines.resize(kMaxTerminals);
  std::vector<TerminalEntry> entries;
  for (std::string& line : lines) {
    if (Skipped(line)) continue;
    if (line.size() > 99) line.resize(99);
    const auto tokens = LineTokens(line);
    if (tokens.empty()) continue;  // a line of tabs names nothing
    TerminalEntry e;
    // The number is kept as text for its exact spelling, such as leading zeros, while id holds the
    // value: "007" gives id 7.
    e.number = tokens[0].substr(0, 27);
    e.id = Value(tokens[0]);
    if (tokens.size() > 1) e.station = Value(tokens[1]);
    if (tokens.size() > 2) e.type = Value(tokens[2]);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string TerminalTypeText(int type) {
  switch (type) {
    case 1:
      return "PDA";
    case 2:
      return "电子菜谱";
    default:
      return "点菜宝";
  }
}

// Replaces the whole list, including the powered and name marks, so row indexes returned before
// this call no longer apply.
void TerminalTable::Load(std::vector<TerminalEntry> entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// table.
std::vector<TerminalEntry> TerminalTable::Snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t TerminalTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Terminal and station must both match. Duplicate lines in the file are all marked, and an unknown
// pair returns an empty list.
std::vector<int> TerminalTable::MarkPowered(int terminal, int station) {
  std::lock_guard lock(mutex_);
  std::vector<int> rows;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].id == terminal && entries_[i].station == station) {
      entries_[i].powered = true;
      rows.push_back(static_cast<int>(i));
    }
  }
  return rows;
}

std::vector<int> TerminalTable::SetOperator(int terminal, int station, const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<int> rows;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].id == terminal && entries_[i].station == station) {
      // The name is cut by a GBK-aware prefix to the 20-byte field, and it is stored as a copy
      // that does not depend on the caller's buffer.
      entries_[i].operator_name = std::string(shared::GbkPrefix(name, kNameFieldBytes));
      entries_[i].powered = true;
      entries_[i].name_known = true;
      rows.push_back(static_cast<int>(i));
    }
  }
  return rows;
}

std::string CentreName(std::string_view raw) {
  // The cut comes before trimming, so leading blanks count towards the 20 bytes.
  std::string_view text = raw.substr(0, kNameFieldBytes);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) {
    text.remove_suffix(1);
  }
  // The 20-byte cut may have split a character: drop its lone lead byte.
  std::size_t whole = 0;
  // Walks character by character, because a trail byte can look like a lead byte when seen alone;
  // only a walk from the start tells whether the last byte is half a character.
  while (whole < text.size()) {
    const std::size_t n = shared::GbkCharLength(text, whole);
    if (n == 1 && whole + 1 == text.size() && shared::IsGbkLead(static_cast<unsigned char>(text[whole])))
      break;
    whole += n;
  }
  text = text.substr(0, whole);
  // An odd remainder puts the extra blank on the right: a 7-byte name gets (20 - 7) / 2 = 6 blanks
  // before it and 7 after.
  const std::size_t before = (kNameFieldBytes - text.size()) / 2;
  std::string field(before, ' ');
  field += text;
  field.resize(kNameFieldBytes, ' ');
  return field;
}

std::string RestaurantNameField(const fs::path& exchange_folder) {
  // The override wins by being present: if it is empty or cannot be read, the result is blanks and
  // the other file is not tried.
  auto path = platform::FindNoCase(exchange_folder, kRestaurantNameOverride);
  if (!path) path = platform::FindNoCase(exchange_folder, kRestaurantNameFile);
  if (!path) return std::string(kNameFieldBytes, ' ');
  const auto bytes = platform::ReadWholeFile(*path, kMaxTableFileBytes);
  return CentreName(bytes ? std::string_view(*bytes) : std::string_view());
}

}  // namespace radiomanager
