// Packing of the menu tables into the binary files that a download sends to the terminals: the records of
// one table back to back, no header; the dish table as 128-byte DishBinRecords, the others as 32-byte
// records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

enum class TableType : int {
  kDish = 1,
  kCustomerRequest = 2,
  kSetMeal = 3,
  kSetMealContent = 4,
  kReturnReason = 5,
  kCategory = 6,
};
inline constexpr int kTableTypes = 6;

struct TableInfo {
  TableType type;
  std::string_view caption;  // the check box on the download page (UTF-8)
  std::string_view source;   // the file checked for and packed (UTF-8 name; looked up ignoring case)
  std::string_view bin;      // the packed file
};
const TableInfo& TableOf(TableType type);  // types 1..6

inline constexpr std::size_t kDishRecordBytes = 128;
inline constexpr std::size_t kTableRecordBytes = 32;

struct PackResult {
  std::optional<std::string> bytes;  // the packed table, or nullopt with `error`
  std::string error;                 // UTF-8 message text
};

// Each packer takes the lines of its source file (GBK) and gives the table's bytes.
PackResult PackDishTable(const std::vector<std::string>& lines);
PackResult PackCustomerRequestTable(const std::vector<std::string>& lines);
PackResult PackSetMealTable(const std::vector<std::string>& lines);
PackResult PackSetMealContentTable(const std::vector<std::string>& lines);
PackResult PackReturnReasonTable(const std::vector<std::string>& lines);
PackResult PackCategoryTable(const std::vector<std::string>& lines);
PackResult PackTable(TableType type, const std::vector<std::string>& lines);

// One dish line as its 128-byte record; nullopt when a digit column or the price is not what it must be.
std::optional<std::string> DishBinRecord(std::string_view line);

// The letters of the telephone keypad as digits (A-C 2 ... W-Z 9); the first 10 characters are looked at,
// every other byte and every two-byte character stays as it is.
std::string KeypadDigits(std::string_view text);

// Reads the table's source file from the exchange folder, packs it and writes <table>.bin whole. Returns
// the packed bytes, or nullopt with `error` set (a missing or unreadable source included).
PackResult PackTableFile(const std::filesystem::path& exchange_folder, TableType type);

}  // namespace bridge
