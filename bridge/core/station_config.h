// The bridge's own lists of base stations (JZ.txt) and of the terminals registered under each (DCJ.txt),
// and the checks the settings page makes before it writes them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

inline constexpr int kStationSlots = 4;
inline constexpr int kMaxTerminal = 191;

inline constexpr std::string_view kStationFile = "JZ.txt";
inline constexpr std::string_view kTerminalFile = "DCJ.txt";
inline constexpr std::string_view kTerminalFileWritten = "DCJ.TXT";

struct StationLine {
  std::string station_id;  // columns 1-2, trimmed
  std::string channel;     // columns 4-5, trimmed
  std::string port_name;   // column 7 to the end, trimmed
};

struct TerminalLine {
  std::string station_id;  // the first two characters
  std::string terminal;    // the last three characters
  std::string whole;       // the line as read, for the registration check
};

struct LoadedConfig {
  std::vector<StationLine> stations;    // at most four, in file order
  std::vector<TerminalLine> terminals;  // in file order
  std::vector<std::string> skipped;     // UTF-8 notes on lines that were left out
};

// Reads both files of the exchange folder (missing files read as empty). A station line shorter than seven
// bytes or whose id is not a number, and a terminal line that is not "dd ddd", are skipped and noted.
LoadedConfig LoadStationConfig(const std::filesystem::path& exchange_folder);

// A settings-page tab as the user left it.
struct StationTab {
  std::string port_name;
  std::string station_id;
  std::string channel;
  std::vector<std::string> terminals;  // three-digit texts
};

// "05" for "5"; the text unchanged when it is not a number.
std::string TwoDigits(std::string_view text);
std::string ThreeDigits(int value);

// The lines the save writes: a tab with a port and a station id gives a JZ line; a tab with a station id
// gives one DCJ line per terminal.
std::vector<std::string> StationFileLines(const std::vector<StationTab>& tabs);
std::vector<std::string> TerminalFileLines(const std::vector<StationTab>& tabs);

// The message that refuses the save (UTF-8), or nullopt when the tabs can be saved: two tabs on one port,
// or two stations with one id.
std::optional<std::string> SaveRefusal(const std::vector<StationTab>& tabs);

// nullopt when `text` may be added to `list`, else the message.
std::optional<std::string> CheckTerminalNumber(std::string_view text, const std::vector<std::string>& list);

}  // namespace bridge
