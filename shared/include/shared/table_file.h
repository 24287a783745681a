// The exchange folder's text tables, written by the back office: GBK, one record a line, fields in fixed
// byte columns counted from 1. Also the base dish layout of 菜品表.TXT, which every program reads.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

struct Column {
  int from;   // first byte, counted from 1
  int width;  // bytes; kToEnd runs to the end of the line
  constexpr int last() const { return from + width - 1; }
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

// A table's lines from its bytes (lines end at CR LF, LF or CR).
std::vector<std::string> ParseTable(std::string_view bytes);
// The table `name` (UTF-8, as on disk; found in any ASCII case) of the exchange folder `txt`. nullopt when
// missing, unreadable or larger than kMaxTableBytes.
std::optional<std::vector<std::string>> ReadTable(const std::filesystem::path& txt, std::string_view name);
bool TableExists(const std::filesystem::path& txt, std::string_view name);

// The base dish layout: one line of 菜品表.TXT.
namespace dish {

inline constexpr std::string_view kTableFile = "菜品表.TXT";

inline constexpr Column kCode{1, 5};         // digits
inline constexpr Column kCategory{6, 2};     // as in 菜品类别表.TXT
inline constexpr Column kName{8, 20};        //
inline constexpr Column kPrice{28, 9};       // decimal, right-aligned, two decimals: the point in column 34
inline constexpr Column kUnit{37, 4};        //
inline constexpr Column kUnit2{41, 4};       // second unit
inline constexpr Column kFlags{45, 1};       // one digit, the sum of the Flag bits
inline constexpr Column kMethodIds{46, 45};  // up to 15 ids of kMethodIdBytes (codes of 客户要求表.TXT)
inline constexpr Column kQuickCode{91, 10};
inline constexpr Column kMethodPrices{101, 60};  // comma-separated, one per method id
inline constexpr Column kPid{161, 12};           // blank: the dish code is the PID

// Both units as one field (the gateway shows it when they differ).
inline constexpr Column kBothUnits{kUnit.from, kUnit.width + kUnit2.width};

// Every column in line order.
inline constexpr std::array kColumns = {kCode,  kCategory,  kName,      kPrice,        kUnit, kUnit2,
                                        kFlags, kMethodIds, kQuickCode, kMethodPrices, kPid};
inline constexpr int kLineBytes = kPid.last();
// The part that the serial bridge and the terminal managers read and send: up to the quick code.
inline constexpr int kBaseBytes = kQuickCode.last();
inline constexpr int kMethodIdBytes = 3;
inline constexpr int kMaxMethodIds = kMethodIds.width / kMethodIdBytes;

enum Flag : int { kVariableQuantity = 1, kVariablePrice = 2, kSeveralMethods = 4, kCustom = 8 };

}  // namespace dish

}  // namespace shared
