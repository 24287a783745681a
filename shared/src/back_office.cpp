/*
 * Carries requests, replies and short messages as text lines in files of the exchange folder.
 * Reading or writing a request or reply checks the slot first, then goes through one shared line
 * reader or line writer, so the size cap and the choice between GBK and UTF-16LE sit in one place.
 * A request line starts with an operation code in fixed columns, which LineCode takes off again.
 * The operation code table is constant and no state is kept between calls, so each path is looked
 * up anew.
 */
#include "shared/back_office.h"

#include <algorithm>
#include <cstdio>

#include "platform/files.h"
#include "shared/gbk.h"

namespace shared {

namespace {

// Width of the code field at the start of a request line. Codes have at most kMaxCodeBytes bytes,
// so the fifth column stays blank and parts the code from the identity.
constexpr std::size_t kCodeColumns = 5;
// Counted in GBK bytes: a code of two Chinese characters fills all four.
constexpr std::size_t kMaxCodeBytes = 4;

// Every operation code that travels in the exchange; subsystem digits: 1 gateway, 2 radio manager,
// 3 bridge, 4 ordering-terminal manager, 5 its later builds.
constexpr OpCodeInfo kOpCodes[] = {
    {"KJ", "terminal power-on notice; no reply is awaited", "245"},
    {"DL", "terminal operator login", "12345"},
    {"XGMM", "terminal password change, answered like DL", "2345"},
    {"KT", "open a table", "12345"},
    {"HT", "change table", "12345"},
    {"BT", "merge tables", "12345"},
    {"XGTT", "change the number of guests", "12345"},
    {"DC", "order dishes", "12345"},
    {"TC", "return (delete) a dish", "12345"},
    {"GT", "mark a dish served", "12345"},
    {"ZZCC", "hasten the whole table", "12345"},
    {"CPCC", "hasten one dish", "12345"},
    {"TPJS", "hasten sub-type 停品计时", "1"},
    {"ZDCX", "table bill and detail query", "12345"},
    {"ZZSX", "refresh the table states", "1"},
    {"YDHZ", "reservation information query", "12345"},
    {"THYD", "reservation of one table", "12345"},
    {"YDDD", "reservation arrival", "125"},
    {"YD", "add a customer reservation", "1"},
    {"ZLQR", "weight confirmation", "12345"},
    {"DX", "short message sent from a terminal; not awaited", "45"},
    {"DJZD", "print the bill", "125"},
    {"DKYD", "print the customer's order list", "1"},
    {"ZS", "give a dish free; the reply may carry ZS or CPZS", "1"},
    {"CPZS", "reply code handled like ZS", "1"},
    {"DCJZ", "order and settle", "1"},
    {"TKT", "clear a table", "1"},
    {"CHAX", "HTML query", "1"},
    {"HJ", "service call", "1"},
    {"ZTDK", "card read", "1"},
    {"DKJZ", "card payment", "1"},
    {"ZTSJ", "phone login at a table", "1"},
    {"FENX", "share", "1"},
    {"GAME", "read a QR code", "1"},
    {"KHPJ", "customer evaluation", "1"},
    {"刷新", "reply code that passes the reply check whatever the request's code", "1"},
    {"NOFu", "request code for a terminal command the program does not know", "45"},
    {"MQDC", "order of the second terminal model, decoded to text", "2"},
    {"MQZD", "reply code: the rest of the reply is sent packed", "2"},
    {"MQZT", "reply code: the rest of the reply is sent packed", "2"},
    {"KXHZ", "", "2345"},
    {"LBKX", "", "2345"},
    {"THKX", "", "2345"},
    {"KHKH", "", "2345"},
    {"CT", "", "2345"},
    {"JC", "", "2345"},
    {"ZKMD", "", "2345"},
    {"CLCC", "", "2345"},
    {"KHYQ", "", "2345"},
    {"DYDC", "", "2345"},
    {"PYKH", "", "234"},
    {"DYJZ", "", "234"},
    {"CPYQ", "", "24"},
    {"ZSCP", "", "24"},
    {"ZZHC", "", "245"},
    {"CPHC", "", "245"},
    {"JZ", "", "25"},
    {"ZC", "", "25"},
    {"DXFD", "", "25"},
    {"GQLB", "", "25"},
    {"LSC", "same layout as JC", "235"},
    {"GQ", "", "3"},
    {"XGJQ", "", "3"},
    {"XJJZ", "", "3"},
    {"QCJE", "", "3"},
    {"YDKT", "code the bridge writes for its operation QCJE", "3"},
};

std::string SlotFileName(char prefix, int slot) {
  return prefix + std::to_string(slot) + ".TXT";
}

// Resolves the name on every call, so a caller that polls a slot does better to keep the path.
fs::path SlotFile(const fs::path& exchange_folder, char prefix, int slot) {
  return platform::ResolveNoCase(exchange_folder, SlotFileName(prefix, slot));
}

// Pads with zeros but does not cut: 7 gives "007" and 1234 gives "1234". The buffer holds any
// 32-bit int with its sign.
std::string ThreeDigits(int number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.3d", number);
  return buffer;
}

}  // namespace

fs::path ExchangeFolder(const fs::path& program_folder) {
  return platform::ResolveNoCase(program_folder, "TXT");
}

fs::path RequestFile(const fs::path& exchange_folder, int slot) {
  return SlotFile(exchange_folder, 'T', slot);
}
fs::path ReplyFile(const fs::path& exchange_folder, int slot) {
  return SlotFile(exchange_folder, 'R', slot);
}
std::string RequestFileName(int slot) {
  return SlotFileName('T', slot);
}
std::string ReplyFileName(int slot) {
  return SlotFileName('R', slot);
}
fs::path LoginFile(const fs::path& exchange_folder) {
  return platform::ResolveNoCase(exchange_folder, "DL.TXT");
}
// One file for the whole folder, not one per slot: a second message written before the first is
// read replaces it.
fs::path ShortMessageFile(const fs::path& exchange_folder) {
  return platform::ResolveNoCase(exchange_folder, "DX.TXT");
}

std::optional<std::vector<std::string>> ReadExchangeLines(const fs::path& file) {
  std::optional<std::string> bytes = platform::ReadWholeFile(file, kMaxExchangeFileBytes);
  if (!bytes) return std::nullopt;
  return ParseExchangeLines(*bytes);
}

// The byte-order mark alone decides; bytes without it are split as they stand. UTF-16LE has to be
// converted before the split, because its line feed is the byte pair 0A 00 and a cut at the single
// byte would leave half a unit on the next line.
std::vector<std::string> ParseExchangeLines(std::string_view bytes) {
  if (bytes.starts_with(kUtf16leBom)) return platform::SplitLines(Utf16leToGbk(Utf16leText(bytes)));
  return platform::SplitLines(bytes);
}

bool WriteExchangeLines(const fs::path& file, const std::vector<std::string>& lines, bool utf16,
                        timespec* modified) {
  // Joined before any conversion, so that in the UTF-16LE form the line ends become two-byte units
  // like the rest of the text. The mark put in front is the one ParseExchangeLines looks for.
  const std::string text = platform::JoinLinesCrlf(lines);
  // Exchange files live for one request: replaced whole, never synced.
  constexpr auto kTransient = platform::Durability::kTransient;
  if (!utf16) return platform::WriteFileAtomic(file, text, kTransient, modified);
  return platform::WriteFileAtomic(file, std::string(kUtf16leBom) + GbkToUtf16le(text), kTransient, modified);
}

// Takes the bytes as they are: no line ends and no byte-order mark are added.
bool WriteExchangeFile(const fs::path& file, std::string_view bytes) {
  return platform::WriteFileAtomic(file, bytes, platform::Durability::kTransient);
}

// Pads the code to five columns and puts the identity right behind it: "KT" and "012" give "KT
// 012". Both parts pass through BlankControlBytes because a line break in either would split the
// header over two lines. A code longer than the field is not cut and would push the identity to
// the right.
std::string RequestHeader(std::string_view op_code, std::string_view identity) {
  std::string header = BlankControlBytes(op_code);
  if (header.size() < kCodeColumns) header.append(kCodeColumns - header.size(), ' ');
  return header + BlankControlBytes(identity);
}

std::string TerminalRequestHeader(std::string_view op_code, int terminal) {
  return RequestHeader(op_code, ThreeDigits(terminal));
}

// Both end slots count. The 64-bit parameter lets a wide value be tested before it is narrowed to
// int.
bool IsSlot(std::int64_t n) {
  return n >= kFirstSlot && n <= kLastSlot;
}

// The slot is tested first, so a number out of range returns false without touching a file.
bool WriteRequest(const fs::path& exchange_folder, int slot, const std::vector<std::string>& lines) {
  return IsSlot(slot) && WriteExchangeLines(RequestFile(exchange_folder, slot), lines);
}

// nullopt covers both a slot out of range and a file that could not be read; the caller cannot
// tell them apart here.
std::optional<std::vector<std::string>> ReadReply(const fs::path& exchange_folder, int slot) {
  if (!IsSlot(slot)) return std::nullopt;
  return ReadExchangeLines(ReplyFile(exchange_folder, slot));
}

std::optional<std::vector<std::string>> ReadRequest(const fs::path& exchange_folder, int slot) {
  if (!IsSlot(slot)) return std::nullopt;
  return ReadExchangeLines(RequestFile(exchange_folder, slot));
}

bool WriteReply(const fs::path& exchange_folder, int slot, const std::vector<std::string>& lines,
                bool utf16) {
  return IsSlot(slot) && WriteExchangeLines(ReplyFile(exchange_folder, slot), lines, utf16);
}

// Looks at the first four bytes only, then cuts at the first blank: "KT   012" gives "KT", and
// "XGMM 012" gives "XGMM". Leading blanks use up part of the four bytes. Without a blank all four
// count, so "DL01" gives "DL01", not "DL".
std::string LineCode(std::string_view line) {
  const std::string_view head = TrimBytes(line.substr(0, kMaxCodeBytes));
  return std::string(head.substr(0, head.find(' ')));
}

// An empty reply gives an empty code instead of reading a first line that is not there.
std::string ReplyCode(const std::vector<std::string>& reply) {
  return reply.empty() ? std::string() : LineCode(reply.front());
}

// Byte layout counted from 0: sender in 0 to 2, target in 4 to 6, text from 8 on. "001 012 hello"
// gives sender "001", target 12 and text "hello". Bytes 3 and 7 are skipped without a check.
std::optional<ShortMessage> ParseShortMessage(std::string_view first_line) {
  first_line = first_line.substr(0, first_line.find_first_of("\r\n"));
  // Seven bytes reach just to the end of the target; a message without text is still valid.
  if (first_line.size() < 7) return std::nullopt;
  const std::string_view target = TrimBytes(first_line.substr(4, 3));
  if (target.empty() ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  ShortMessage message;
  message.sender = std::string(TrimBytes(first_line.substr(0, 3)));
  // At most three digits get here, so stoi can neither throw nor overflow.
  message.target = std::stoi(std::string(target));
  if (first_line.size() > 8) message.text = std::string(first_line.substr(8));
  return message;
}

// Writes the layout that ParseShortMessage reads, with target 12 as "012". The sender must fill
// its three bytes, or the target would move out of its columns.
std::string FormatShortMessage(const ShortMessage& message) {
  return GbkPadRight(BlankControlBytes(message.sender), 3) + " " +
         GbkPadLeft(std::to_string(message.target), 3, '0') + " " + BlankControlBytes(message.text);
}

std::optional<ShortMessage> ReadShortMessage(const fs::path& exchange_folder) {
  const auto lines = ReadExchangeLines(ShortMessageFile(exchange_folder));
  if (!lines || lines->empty()) return std::nullopt;
  return ParseShortMessage(lines->front());
}

bool WriteShortMessage(const fs::path& exchange_folder, const ShortMessage& message) {
  return WriteExchangeLines(ShortMessageFile(exchange_folder), {FormatShortMessage(message)});
}

// Only the very first byte counts: "1" followed by anything is accepted, while empty contents or a
// blank before the digit are refused.
bool LoginAccepted(std::string_view dl_contents) {
  return !dl_contents.empty() && dl_contents.front() == '1';
}

std::span<const OpCodeInfo> OpCodeTable() {
  return kOpCodes;
}

// Tries the bytes as given, then once more converted from GBK. Pure ASCII is the same in both
// encodings, so the second search is left out for it. The result points into the constant table
// and stays valid; nullptr means an unknown code.
const OpCodeInfo* FindOpCode(std::string_view code) {
  const auto find = [](std::string_view wanted) -> const OpCodeInfo* {
    // The comparison is exact, case included, and the first match wins: a code entered twice would
    // hide its later entry.
    const auto it = std::find_if(std::begin(kOpCodes), std::end(kOpCodes),
                                 [wanted](const OpCodeInfo& info) { return info.code == wanted; });
    return it == std::end(kOpCodes) ? nullptr : &*it;
  };
  if (const OpCodeInfo* info = find(code)) return info;
  // Codes read from exchange files are GBK; 刷新 is kept in UTF-8 here.
  const bool ascii =
      std::all_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? nullptr : find(GbkToUtf8(code));
}

}  // namespace shared
