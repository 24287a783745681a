/*
 * Packs the text menu tables of an exchange folder into their binary files. PackTableFile finds
 * and reads the source named in the table list, splits it into lines, lets PackTable choose the
 * packer for that layout, and writes the result. Packing is done in memory first, so a refused
 * line leaves the earlier binary file untouched. A result holds either bytes or an error text.
 * Lines stay in GBK throughout, and columns count bytes from 1, not characters.
 */
#include "bridge/core/bin_table_file.h"

#include <array>
#include <cstdint>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace bridge {
namespace {

// Tables are a few hundred KiB at most; a larger file is not a menu table.
constexpr std::size_t kMaxSourceBytes = 32u << 20;
// The 3-byte amounts of the records.
constexpr std::int64_t kMaxAmount = 0xFFFFFF;

// TableOf indexes this list with the enum value less one, so the entries must stand in the order
// of those values.
const std::array<TableInfo, kTableTypes> kTables = {{
    {TableType::kDish, "菜品表", "菜品表.TXT", "菜品表.bin"},
    {TableType::kCustomerRequest, "客户要求表", "客户要求表.TXT", "客户要求表.bin"},
    {TableType::kSetMeal, "套餐表", "菜品套餐表.txt", "菜品套餐表.bin"},
    {TableType::kSetMealContent, "套餐内容表", "菜品套餐内容表.txt", "菜品套餐内容表.bin"},
    {TableType::kReturnReason, "退菜理由表", "退菜理由表.txt", "退菜理由表.bin"},
    {TableType::kCategory, "菜品类别表", "菜品类别表.txt", "菜品类别表.bin"},
}};

// Column `col` (1-based) of the line; a column the line does not have reads as a blank.
char Col(std::string_view line, int col) {
  const std::size_t at = static_cast<std::size_t>(col - 1);
  return at < line.size() ? line[at] : ' ';
}

// Both ends are included and missing columns become blanks, so the result has `to - from + 1`
// bytes however short the line is. Columns 28 to 33 always give six.
std::string Cols(std::string_view line, int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c) out.push_back(Col(line, c));
  return out;
}

bool IsBlankLine(std::string_view line) {
  return shared::TrimBytes(line).empty();
}

// Only lengthens: text at or over the width comes back whole, so a caller that needs a cut makes
// it first, as PackSetMealTable does.
std::string Padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

// Writes the high byte first: 8800 is 0x002260 and becomes 00 22 60. Higher bits would be lost, so
// callers check against kMaxAmount before.
void AppendAmount3(std::string& out, std::int64_t value) {
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// The callers pass the position counted from 0, so the first line of a file is reported as 0.
std::string RepackMessage(std::size_t index, std::string_view line) {
  return std::to_string(index) + "---" + shared::GbkToUtf8(line) + "\n请重新打包";
}

// Leading blanks, then digits only.
std::optional<std::int64_t> PriceValue(std::string_view digits) {
  std::size_t i = 0;
  while (i < digits.size() && digits[i] == ' ') ++i;
  // A field of blanks alone is no price and is refused, not read as zero.
  if (i == digits.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    value = value * 10 + (digits[i] - '0');
  }
  return value;
}

// A decimal number (optional sign, digits, optional point and digits) times 100, rounded to the nearest
// integer with halves to even. nullopt when it is not such a number or far too large.
std::optional<std::int64_t> HundredthsOf(std::string_view text) {
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string whole, fraction;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') whole.push_back(text[i++]);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') fraction.push_back(text[i++]);
  }
  // The number must use up the whole text and have a digit on at least one side of the point.
  // Twelve whole digits at most keep the value times 100 well inside 64 bits.
  if (i != text.size() || (whole.empty() && fraction.empty()) || whole.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (char c : whole) value = value * 10 + (c - '0');
  // Makes sure that two decimals exist: "1.5" has its fraction filled to "50" and gives 150.
  fraction.resize(std::max<std::size_t>(fraction.size(), 2), '0');
  value = value * 100 + (fraction[0] - '0') * 10 + (fraction[1] - '0');
  const std::string_view rest = std::string_view(fraction).substr(2);
  if (!rest.empty()) {
    // A 5 followed by any digit other than 0 is above half. So 0.1251 gives 13, while the exact
    // halves go to the even neighbour: 0.125 gives 12 and 0.135 gives 14.
    const bool above_half =
        rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string_view::npos);
    const bool half = rest[0] == '5' && !above_half;
    if (above_half || (half && value % 2 == 1)) ++value;
  }
  return negative ? -value : value;
}

PackResult Ok(std::string bytes) {
  return PackResult{std::move(bytes), {}};
}
PackResult Fail(std::string error) {
  return PackResult{std::nullopt, std::move(error)};
}

// The limit counts lines read, not records written: a blank line gives no record but still uses up
// one of the `max_lines`.
PackResult PackPadded(const std::vector<std::string>& lines, std::size_t max_lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < max_lines; ++i) {
    if (!IsBlankLine(lines[i])) out += Padded(lines[i], kTableRecordBytes);
  }
  return Ok(std::move(out));
}

}  // namespace

const TableInfo& TableOf(TableType type) {
  return kTables[static_cast<std::size_t>(static_cast<int>(type) - 1)];
}

// Turns capital letters into the digits of a telephone keypad, so "DISH" becomes "3474". Only the
// first ten characters are converted; the rest, and anything that is not a capital, is copied as
// it is. Lower-case letters do not match, which is why DishBinRecord raises the case first.
std::string KeypadDigits(std::string_view text) {
  static constexpr char kKeys[] = "22233344455566677778889999";
  std::string out;
  std::size_t looked = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Stepping by whole characters matters because the second byte of a GBK character can have the
    // value of a capital letter and must not be replaced.
    const std::size_t length = shared::GbkCharLength(text, i);
    if (looked < 10 && length == 1 && text[i] >= 'A' && text[i] <= 'Z') {
      out.push_back(kKeys[text[i] - 'A']);
    } else {
      out.append(text.substr(i, length));
    }
    ++looked;
    i += length;
  }
  return out;
}

std::optional<std::string> DishBinRecord(std::string_view line) {
  // Indexed by column number, so entry 0 stays unused.
  int digit[8] = {};
  for (int c = 1; c <= 7; ++c) {
    const char ch = Col(line, c);
    if (ch < '0' || ch > '9') return std::nullopt;
    digit[c] = ch - '0';
  }
  // Column 34 is not read; the digits on both sides of it are joined. With "    88" and "00" the
  // price is 8800.
  const auto price = PriceValue(Cols(line, 28, 33) + Cols(line, 35, 36));
  if (!price || *price > kMaxAmount) return std::nullopt;
  std::string record;
  record.reserve(kDishRecordBytes);
  record.push_back('Z');
  // Two digits share a byte, and the last two come first: a line starting with 1234567 gives the
  // bytes 67 12 34 50 in hexadecimal.
  record.push_back(static_cast<char>(digit[6] * 16 + digit[7]));
  record.push_back(static_cast<char>(digit[1] * 16 + digit[2]));
  record.push_back(static_cast<char>(digit[3] * 16 + digit[4]));
  record.push_back(static_cast<char>(digit[5] * 16));
  record += Cols(line, 8, 27);
  AppendAmount3(record, *price);
  record += Cols(line, 37, 40);
  record += Cols(line, 41, 44);
  record += Col(line, 45);
  record += std::string(shared::TrimBytes(Cols(line, 46, 90)));
  // The fields before the trimmed text take 37 bytes and the text at most 45, so filling to 82
  // puts the next field at a fixed offset.
  record.resize(82, ' ');
  const std::string quick = shared::GbkUpper(Cols(line, 91, 100));
  record += quick;
  record += KeypadDigits(quick);
  record.resize(kDishRecordBytes, ' ');
  return record;
}

PackResult PackDishTable(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // An empty line ends the table and what follows is ignored. A line of blanks is not empty: it
    // goes on to DishBinRecord and fails there for want of digits.
    if (lines[i].empty()) break;
    auto record = DishBinRecord(lines[i]);
    // One bad line refuses the whole table, so no file with a dish left out is written.
    if (!record) return Fail(RepackMessage(i, lines[i]));
    out += *record;
  }
  return Ok(std::move(out));
}

PackResult PackCustomerRequestTable(const std::vector<std::string>& lines) {
  return PackPadded(lines, 1000);
}
PackResult PackReturnReasonTable(const std::vector<std::string>& lines) {
  return PackPadded(lines, 100);
}
PackResult PackCategoryTable(const std::vector<std::string>& lines) {
  return PackPadded(lines, 100);
}

PackResult PackSetMealTable(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < 100; ++i) {
    if (IsBlankLine(lines[i])) continue;
    // The first 22 bytes of the line and ten bytes of 0xFF make a record of 32 bytes; anything
    // after column 22 is dropped.
    out += Padded(std::string_view(lines[i]).substr(0, std::min<std::size_t>(22, lines[i].size())), 22);
    out.append(10, '\xFF');
  }
  return Ok(std::move(out));
}

PackResult PackSetMealContentTable(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (IsBlankLine(line)) continue;
    // HundredthsOf accepts no blanks, so they are trimmed first. An empty amount then fails as a
    // malformed one does.
    const auto amount = HundredthsOf(shared::TrimBytes(Cols(line, 17, 25)));
    if (!amount || *amount < 0 || *amount > kMaxAmount) return Fail(RepackMessage(i, line));
    std::string record = Cols(line, 1, 16);
    // 16 bytes of text, 6 zero bytes and the 3-byte amount make 25, so the text from column 26 on
    // keeps the offset it had in the line.
    record.append(6, '\0');
    AppendAmount3(record, *amount);
    if (line.size() > 25) record += line.substr(25);
    out += Padded(record, kTableRecordBytes);
    if (i + 1 >= 1000) break;
  }
  return Ok(std::move(out));
}

PackResult PackTable(TableType type, const std::vector<std::string>& lines) {
  switch (type) {
    case TableType::kDish:
      return PackDishTable(lines);
    case TableType::kCustomerRequest:
      return PackCustomerRequestTable(lines);
    case TableType::kSetMeal:
      return PackSetMealTable(lines);
    case TableType::kSetMealContent:
      return PackSetMealContentTable(lines);
    case TableType::kReturnReason:
      return PackReturnReasonTable(lines);
    case TableType::kCategory:
      return PackCategoryTable(lines);
  }
  // Reached only by a value outside the cases above, which gets an error instead of an empty
  // table.
  return Fail("unknown table");
}

PackResult PackTableFile(const std::filesystem::path& exchange_folder, TableType type) {
  const TableInfo& info = TableOf(type);
  const auto source = platform::FindNoCase(exchange_folder, info.source);
  std::optional<std::string> bytes;
  if (source) bytes = platform::ReadWholeFile(*source, kMaxSourceBytes);
  if (!bytes) return Fail(std::string("不存在\"") + std::string(info.source) + "\",不能打包");
  PackResult result = PackTable(type, platform::SplitLines(*bytes));
  if (!result.bytes) return result;
  const auto bin = platform::ResolveNoCase(exchange_folder, info.bin);
  // Packed afresh before every download: an exchange file, not synced.
  if (!shared::WriteExchangeFile(bin, *result.bytes)) {
    // The packed bytes are not returned when the write fails, so a result with bytes means that
    // the file was written too.
    return Fail(std::string(info.bin) + " 写入失败");
  }
  return result;
}

}  // namespace bridge
