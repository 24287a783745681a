/*
 * Turns the two fixed-column text files into station and terminal lists, and settings tabs back
 * into lines of the same layout. Loading drops a malformed line and goes on, so one bad entry does
 * not lose the rest. On the way out, SaveRefusal checks the tabs for conflicts, while
 * StationFileLines and TerminalFileLines build the text and leave out incomplete tabs. Station ids
 * are written and checked for duplicates in the form TwoDigits gives.
 */
#include "bridge/core/station_config.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "platform/files.h"
#include "shared/gbk.h"

namespace bridge {
namespace {

constexpr std::size_t kMaxConfigBytes = 1u << 20;

std::vector<std::string> ReadLines(const std::filesystem::path& folder, std::string_view name) {
  const auto path = platform::FindNoCase(folder, name);
  if (!path) return {};
  const auto bytes = platform::ReadWholeFile(*path, kMaxConfigBytes);
  if (!bytes) return {};
  return platform::SplitLines(*bytes);
}

// Empty text fails, so text that passes holds at least one digit; callers still have to bound its
// length before std::stoi.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Trim(std::string_view text) {
  return std::string(shared::TrimBytes(text));
}

// A start beyond the end gives an empty field, where substr alone would throw on a short line.
std::string Cut(std::string_view line, std::size_t from, std::size_t count) {
  if (from >= line.size()) return {};
  return std::string(line.substr(from, count));
}

}  // namespace

LoadedConfig LoadStationConfig(const std::filesystem::path& exchange_folder) {
  LoadedConfig config;
  for (const std::string& line : ReadLines(exchange_folder, kStationFile)) {
    // Further lines are left out without a note once four stations are accepted; skipped lines do
    // not count towards the four.
    if (config.stations.size() == kStationSlots) break;
    // For "05 12 COM3" this gives id "05", channel "12" and port "COM3"; the columns between the
    // fields are not checked.
    StationLine station{Trim(Cut(line, 0, 2)), Trim(Cut(line, 3, 2)), Trim(Cut(line, 6, std::string::npos))};
    if (line.size() < 7 || !AllDigits(station.station_id)) {
      config.skipped.push_back(std::string(kStationFile) + ": " + shared::GbkToUtf8(line.substr(0, 80)));
      continue;
    }
    config.stations.push_back(std::move(station));
  }
  for (const std::string& line : ReadLines(exchange_folder, kTerminalFile)) {
    // The length test comes first and keeps the later indexing in range. "05 012" passes as
    // station "05" and terminal "012"; blank lines are dropped without a note.
    if (line.size() != 6 || line[2] != ' ' || !AllDigits(line.substr(0, 2)) || !AllDigits(line.substr(3))) {
      if (!shared::TrimBytes(line).empty()) {
        config.skipped.push_back(std::string(kTerminalFile) + ": " + shared::GbkToUtf8(line.substr(0, 80)));
      }
      continue;
    }
    config.terminals.push_back(TerminalLine{line.substr(0, 2), line.substr(3), line});
  }
  return config;
}

std::string TwoDigits(std::string_view text) {
  const std::string trimmed = Trim(text);
  // Nine digits at most keep std::stoi within int. Leading zeros collapse, so "005" becomes "05",
  // while "123" stays three digits long.
  if (!AllDigits(trimmed) || trimmed.size() > 9) return trimmed;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", std::stoi(trimmed));
  return digits;
}

std::string ThreeDigits(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", value);
  return digits;
}

std::vector<std::string> StationFileLines(const std::vector<StationTab>& tabs) {
  std::vector<std::string> lines;
  for (const StationTab& tab : tabs) {
    if (Trim(tab.port_name).empty() || Trim(tab.station_id).empty()) continue;
    lines.push_back(TwoDigits(tab.station_id) + " " + Trim(tab.channel) + " " + Trim(tab.port_name));
  }
  return lines;
}

std::vector<std::string> TerminalFileLines(const std::vector<StationTab>& tabs) {
  std::vector<std::string> lines;
  for (const StationTab& tab : tabs) {
    if (Trim(tab.station_id).empty()) continue;
    for (const std::string& terminal : tab.terminals)
      lines.push_back(TwoDigits(tab.station_id) + " " + terminal);
  }
  return lines;
}

std::optional<std::string> SaveRefusal(const std::vector<StationTab>& tabs) {
  for (std::size_t a = 0; a < tabs.size(); ++a) {
    for (std::size_t b = a + 1; b < tabs.size(); ++b) {
      if (!tabs[a].port_name.empty() && tabs[a].port_name == tabs[b].port_name) {
        return "文件保存失败，两个基站不能使用相同的串口，请重新选择串口";
      }
    }
  }
  // Two stations with one id would share one terminal list and one reply port.
  std::set<std::string> ids;
  for (const StationTab& tab : tabs) {
    // The same test as in StationFileLines: a tab that would give no station line cannot clash
    // over its id.
    if (Trim(tab.port_name).empty() || Trim(tab.station_id).empty()) continue;
    // Comparing the written form makes "5" and "05" count as the same id.
    if (!ids.insert(TwoDigits(tab.station_id)).second) {
      return "文件保存失败，两个基站不能使用相同的基站ID，请重新设置基站ID";
    }
  }
  return std::nullopt;
}

std::optional<std::string> CheckTerminalNumber(std::string_view text, const std::vector<std::string>& list) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return "请输入手持号!";
  if (!AllDigits(trimmed)) return "请输入手持号!";
  // Longer input is mapped to 1000, which the next test refuses, so std::stoi never sees a number
  // too big for int.
  const int number = trimmed.size() > 3 ? 1000 : std::stoi(trimmed);
  if (number >= kMaxTerminal + 1) return "手持号不能大于191";
  // The list holds three-digit texts, so an entered "7" is looked up as "007".
  if (std::find(list.begin(), list.end(), ThreeDigits(number)) != list.end())
    return "该手持号以存在,请重新输入!";
  return std::nullopt;
}

}  // namespace bridge
