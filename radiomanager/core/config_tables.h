// The radio side's configuration tables in the exchange folder, written by the back office: base stations
// (基站.TXT), terminals (点菜机.TXT), channels (频道信息.TXT) and the restaurant name (BT.txt, else
// 酒店名称.TXT). VY only reads them, except that the channel page records a channel it set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace radiomanager {

namespace fs = std::filesystem;

inline constexpr int kMaxStations = 8;
inline constexpr int kMaxTerminals = 200;
inline constexpr std::size_t kNameFieldBytes = 20;

// File names (UTF-8 on disk).
inline constexpr const char* kStationFile = "基站.TXT";
inline constexpr const char* kTerminalFile = "点菜机.TXT";
inline constexpr const char* kChannelFile = "频道信息.TXT";
inline constexpr const char* kRestaurantNameFile = "酒店名称.TXT";
inline constexpr const char* kRestaurantNameOverride = "BT.txt";

// The words of a table line, split at blanks and tabs.
std::vector<std::string> LineTokens(std::string_view line);

// The station ids for the slots and the version line: of the first 8 lines, those not skipped, each the
// value of its first character. A line whose first character is not 1..8 is left out and reported
// through `skipped` (its text, GBK).
std::vector<std::uint8_t> ReadStationIds(const fs::path& exchange_folder,
                                         const std::function<void(const std::string&)>& skipped = {});

struct StationInfo {
  int id = 0;
  std::string port;  // at most 11 bytes
  int channel = 0;   // from 频道信息.TXT, 0 when absent
};
std::vector<StationInfo> ReadStationTable(const fs::path& exchange_folder);

// Records `channel` for the station on `port` in 频道信息.TXT: the digit after the port name is replaced,
// or a line is appended; the file is written whole.
bool RecordChannel(const fs::path& exchange_folder, const std::string& port, int channel);

struct TerminalEntry {
  std::string number;  // the terminal number text, at most 27 bytes
  int id = 0;          // its value: the terminal id on the radio link
  int station = 0;
  bool powered = false;
  bool name_known = false;
  std::string operator_name;  // at most 20 bytes
  int type = 0;               // 1 PDA, 2 电子菜谱, else 点菜宝
};
std::vector<TerminalEntry> ReadTerminalEntries(const fs::path& exchange_folder);
// The type column's text (UTF-8).
std::string TerminalTypeText(int type);

// The terminal table, shared by the packet threads (power and login) and the terminal-list page.
class TerminalTable {
 public:
  void Load(std::vector<TerminalEntry> entries);
  std::vector<TerminalEntry> Snapshot() const;
  std::size_t size() const;
  // Marks every entry of `terminal` at `station` powered; returns their indexes.
  std::vector<int> MarkPowered(int terminal, int station);
  // Gives every entry of `terminal` at `station` the operator's name and marks it powered and known.
  std::vector<int> SetOperator(int terminal, int station, const std::string& name);

 private:
  mutable std::mutex mutex_;
  std::vector<TerminalEntry> entries_;
};

// The 20-byte restaurant name of the power-on answer: leading blanks skipped, trailing line ends, blanks
// and zero bytes dropped, no half character at the cut, centred; 20 blanks without a name.
std::string RestaurantNameField(const fs::path& exchange_folder);
std::string CentreName(std::string_view raw);

}  // namespace radiomanager
