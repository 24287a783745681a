/*
 * Cuts a terminal's fixed-column text into the lines of a request file, steered by one table of
 * operations. BuildRequestLines picks the entry by index, writes a header and then joins the
 * listed columns with blanks; orders take their own path through AddOrderLines. It also returns a
 * copy for the log in which secret fields are starred out. For replies the way runs backwards:
 * ReplyCodeOfLine takes the code from the first line and OpIndexOfCode finds its index.
 */
#include "bridge/core/op_table.h"

#include <array>
#include <cstdio>

#include "shared/gbk.h"

namespace bridge {
namespace {

constexpr int kEnd = 0;  // a range that runs to the end of the text
// Not 0, because PadWithBlanks with a width of 0 would still turn an empty field into one blank.
constexpr int kNoPad = -1;

struct Field {
  int from;  // 1-based byte
  int to;    // inclusive; kEnd: to the end
  int pad = kNoPad;
  bool secret = false;
};

// kNone writes the header alone, while kEmptyFile writes no line at all, not even the header.
enum class Kind { kFields, kNone, kEmptyFile, kOrder };

struct Op {
  std::string_view code;
  std::string_view request_code;
  Kind kind;
  std::vector<Field> fields;
};

// Shared by JC and LSC. Ops() copies it on its first call, so that call must not come before this
// file's globals are initialized.
const std::vector<Field> kJcFields = {{1, 7},   {8, 12},  {13, 16}, {17, 30},
                                      {31, 34}, {35, 38}, {39, 39}, {40, 51}};

// The position in this array is the operation's index, so inserting or moving an entry changes the
// meaning of every index after it, including the 30 returned in OpIndexOfCode. The array is built
// once, on first use.
const std::array<Op, kOpCount>& Ops() {
  static const std::array<Op, kOpCount> ops = {{
      {"DL", "DL", Kind::kFields, {{1, 10}, {11, 14}, {15, 22, kNoPad, true}}},
      {"XGMM", "XGMM", Kind::kFields, {{1, 8, kNoPad, true}, {9, 16, kNoPad, true}}},
      {"KT", "KT", Kind::kFields, {{1, 4}, {5, 6}, {7, kEnd}}},
      {"HT", "HT", Kind::kFields, {{1, 7}, {8, 14}}},
      {"BT", "BT", Kind::kFields, {{1, 7}, {8, 14}}},
      {"CT", "CT", Kind::kFields, {{1, kEnd, 7}}},
      {"XGTT", "XGTT", Kind::kFields, {{1, 4, 6}, {5, 6}, {7, 11}}},
      {"DC", "DC", Kind::kOrder, {}},
      {"TC", "TC", Kind::kFields, {{1, 7}, {8, 17}, {18, 21}, {22, 25}, {26, 35}}},
      {"ZZCC", "ZZCC", Kind::kFields, {{1, kEnd, 7}}},
      {"CPCC", "CPCC", Kind::kFields, {{1, 7}, {8, 12}}},
      {"ZDCX", "ZDCX", Kind::kFields, {{1, kEnd, 7}}},
      {"KXHZ", "KXHZ", Kind::kNone, {}},
      {"LBKX", "LBKX", Kind::kFields, {{1, kEnd, 2}}},
      {"THKX", "THKX", Kind::kFields, {{1, kEnd, 7}}},
      {"YDHZ", "YDHZ", Kind::kNone, {}},
      {"THYD", "THYD", Kind::kFields, {{1, kEnd, 4}}},
      {"ZLQR", "ZLQR", Kind::kFields, {{1, 7}, {8, 12}, {13, 22}, {23, 30}}},
      {"KHKH", "KHKH", Kind::kEmptyFile, {}},
      {"PYKH", "PYKH", Kind::kEmptyFile, {}},
      {"DYJZ", "DYJZ", Kind::kFields, {{1, kEnd, 7}}},
      {"GT", "GT", Kind::kFields, {{1, 7}, {8, 12}}},
      {"CLCC", "CLCC", Kind::kFields, {{1, 7}, {8, 15}}},
      {"ZKMD", "ZKMD", Kind::kEmptyFile, {}},
      {"JC", "JC", Kind::kFields, kJcFields},
      {"DYDC", "DYDC", Kind::kFields, {{1, kEnd, 7}}},
      {"GQ", "GQ", Kind::kNone, {}},
      {"LSC", "LSC", Kind::kFields, kJcFields},
      {"XGJQ", "XGJQ", Kind::kFields, {{1, kEnd, 21}}},
      {"XJJZ", "XJJZ", Kind::kEmptyFile, {}},
      {"QCJE", "YDKT", Kind::kFields, {{1, 4}, {5, 6}, {7, 11}}},
      {"KHYQ", "KHYQ", Kind::kFields, {{1, 12}, {13, 24}}},
  }};
  return ops;
}

// t[from..to], 1-based and inclusive; a range beyond the end gives fewer or no bytes.
std::string Columns(std::string_view text, int from, int to) {
  const std::size_t start = static_cast<std::size_t>(from - 1);
  // A start beyond the text gives an empty field, and an end beyond it is cut back: columns 5 to
  // 10 of "ABCDEF" give "EF".
  if (start >= text.size()) return {};
  const std::size_t end =
      to == kEnd ? text.size() : std::min<std::size_t>(static_cast<std::size_t>(to), text.size());
  if (end <= start) return {};
  return std::string(text.substr(start, end - start));
}

std::string Header(std::string_view code, int terminal) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", terminal);
  // The padding leaves at least one blank before the number: "DL" and 5 give "DL   005", "XGMM"
  // and 5 give "XGMM 005".
  return PadWithBlanks(code, 4) + digits;
}

struct Line {
  std::string text;
  std::string masked;
  bool started = false;
  void Add(const std::string& field, bool secret) {
    // Tests a flag and not whether text is empty, so that an empty first field still gets its
    // separator and the later fields keep their places.
    if (started) {
      text += ' ';
      masked += ' ';
    }
    started = true;
    text += field;
    masked += secret ? std::string(field.size(), '*') : field;
  }
};

std::string FlagDigit(std::string_view record) {
  // The flag is the 28th byte of a dish record. A record cut short, or any other value, gives an
  // empty field, but the blanks around it remain.
  if (record.size() < 28) return {};
  switch (record[27]) {
    case ' ':
      return "0";
    case '!':
      return "1";
    case 'V':
      return "2";
    default:
      return {};
  }
}

// The text starts with 24 bytes: table 1 to 7, f1 8 to 11, a field 12 to 23, and in byte 24 the
// number of dishes. Records of 28 bytes follow, the first at offset 24, the second at 52. The
// result is one line for the order and one for each dish present.
void AddOrderLines(std::string_view text, std::string_view stamp_hex, RequestLines& out) {
  const std::string time = OrderTimeText(stamp_hex);
  const std::string table = Columns(text, 1, 7);
  const std::string f1 = Columns(text, 8, 11);
  out.lines.push_back(table + " " + std::string(10, ' ') + " " + Columns(text, 12, 23) + " " +
                      std::string(4, ' ') + " " + time);
  // The count is a binary byte, not a digit. The cast keeps values above 127 from turning
  // negative.
  const int dishes = text.size() >= 24 ? static_cast<unsigned char>(text[23]) : 0;
  for (int i = 0; i < dishes; ++i) {
    const std::size_t start = 24 + static_cast<std::size_t>(i) * 28;
    // A record the terminal did not send is no dish: no line of blanks goes to the back office.
    if (start >= text.size()) break;
    // The last record may be short; its missing columns come out empty or cut.
    const std::string_view record = text.substr(start, std::min<std::size_t>(28, text.size() - start));
    std::string code = std::string(shared::TrimBytes(Columns(record, 6, 9)));
    // Trimming moves the code to the left and this restores its width: " 12 " becomes "12" and two
    // blanks.
    code.resize(std::max<std::size_t>(code.size(), 4), ' ');
    out.lines.push_back(table + " " + Columns(record, 1, 5) + " " + code + " " + Columns(record, 14, 25) +
                        " " + Columns(record, 26, 27) + " " + FlagDigit(record) + " " + time + " " +
                        Columns(record, 10, 13) + " " + f1);
  }
}

}  // namespace

std::optional<std::string_view> OpCode(int index) {
  if (index < 0 || index >= kOpCount) return std::nullopt;
  // The view points to a string literal, so it stays valid for the caller.
  return Ops()[static_cast<std::size_t>(index)].code;
}

std::optional<int> OpIndexOfCode(std::string_view code) {
  for (int i = 0; i < kOpCount; ++i) {
    if (Ops()[static_cast<std::size_t>(i)].code == code) return i;
  }
  // The request for QCJE goes out as YDKT, so its reply comes back headed YDKT.
  if (code == "YDKT") return 30;
  return std::nullopt;
}

std::string ReplyCodeOfLine(std::string_view first_line) {
  const std::string_view trimmed = shared::TrimBytes(first_line);
  // Undoes what Header does: "DL   005" is cut to four bytes and trimmed again to "DL".
  return std::string(shared::TrimBytes(trimmed.substr(0, std::min<std::size_t>(4, trimmed.size()))));
}

std::string PadWithBlanks(std::string_view text, std::size_t width) {
  std::string out(text);
  // Pads to width + 1, so a text that fits always ends in a blank: 3 bytes with width 7 become 8.
  // A longer text is returned unchanged.
  if (out.size() <= width) out.resize(width + 1, ' ');
  return out;
}

std::string OrderTimeText(std::string_view stamp_hex) {
  auto pair = [&](std::size_t byte) {
    const std::size_t at = byte * 2;
    return at + 2 <= stamp_hex.size() ? std::string(stamp_hex.substr(at, 2)) : std::string();
  };
  // The stamp begins with seconds, minutes and hours, so they are read in reverse: "301512" gives
  // "12:15:30". Pairs that are missing leave just the colons.
  return pair(2) + ":" + pair(1) + ":" + pair(0);
}

std::optional<RequestLines> BuildRequestLines(int index, int terminal, std::string_view text,
                                              std::string_view stamp_hex) {
  if (index < 0 || index >= kOpCount) return std::nullopt;
  const Op& op = Ops()[static_cast<std::size_t>(index)];
  RequestLines out;
  // Returns a result without lines, which differs from the nullopt given for an unknown index.
  if (op.kind == Kind::kEmptyFile) return out;
  const std::string header = Header(op.request_code, terminal);
  out.lines.push_back(header);
  switch (op.kind) {
    case Kind::kFields: {
      Line line;
      for (const Field& field : op.fields) {
        std::string value = Columns(text, field.from, field.to);
        if (field.pad != kNoPad) value = PadWithBlanks(value, static_cast<std::size_t>(field.pad));
        line.Add(value, field.secret);
      }
      out.lines.push_back(line.text);
      // Only this kind sets its own log lines, because only fields can be secret. The others are
      // copied from the finished lines below.
      out.log_lines = {header, line.masked};
      break;
    }
    case Kind::kOrder:
      AddOrderLines(text, stamp_hex, out);
      break;
    case Kind::kNone:
    case Kind::kEmptyFile:
      break;
  }
  for (std::string& line : out.lines) line = shared::BlankControlBytes(line);
  if (out.log_lines.empty()) {
    out.log_lines = out.lines;
  } else {
    for (std::string& line : out.log_lines) line = shared::BlankControlBytes(line);
  }
  return out;
}

}  // namespace bridge
