/*
 * Turns the reply to a bill query into a Bill. Parse classifies the text first, and anything but a
 * real bill returns with just kind, header and detail. For a bill it reads the header values, then
 * one row per dish line, where ParseRow finds the dish by name and ParseMarks reads what follows
 * "⊙". PriceLastRow runs last because it has to see all rows.
 */
#include "gateway/core/orders/bill_parser.h"

#include <algorithm>
#include <optional>

#include "gateway/core/orders/order_text.h"
#include "gateway/core/request_path/text_helpers.h"
#include "shared/currency.h"
#include "shared/gbk.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Sign and point count anywhere in the run, so a run need not be a valid number; PriceLastRow
// parses before it calculates.
bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Bytes [from, from + count) of `text` (0-based), never splitting a character.
std::string Cut(std::string_view text, std::size_t from, std::size_t count = npos) {
  return shared::GbkSubstr(text, from, count);
}

// The text after `word` up to the end; nullopt when `word` is absent.
std::optional<std::string_view> After(std::string_view text, std::string_view utf8_word) {
  const std::string word = Gbk(utf8_word);
  const std::size_t at = GbkFind(text, word);
  if (at == npos) return std::nullopt;
  return text.substr(at + word.size());
}

std::string JoinFrom(std::span<const std::string> lines, std::size_t first) {
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) joined += lines[i];
  return joined;
}

// The order of the tests decides: refusal beats a free table, and both beat a bill. "合计" in the
// header or "⊙" anywhere is enough for a bill, so the notice kinds apply only when both are
// absent.
BillKind Classify(std::string_view header, std::string_view whole) {
  if (GbkContainsAny(header, {"错误", "锁定"}) || GbkContainsAny(whole, {"失败"})) return BillKind::kRefused;
  if (GbkContainsAny(header, {"空台", "未开台"}) || GbkContainsAny(whole, {"没有开台"})) {
    return BillKind::kNotOpen;
  }
  if (!GbkContainsAny(header, {"合计"}) && !GbkContainsAny(whole, {"⊙"})) {
    if (GbkContainsAny(whole, {"错误"})) return BillKind::kNoticeError;
    if (GbkContainsAny(whole, {"没有消费", "没有点菜"})) return BillKind::kNoConsumption;
    return BillKind::kNotice;
  }
  return BillKind::kBill;
}

}  // namespace

NumberUnit SplitNumberUnit(std::string_view text) {
  // Skipped characters use up the 8 bytes too: "约12.5斤" fills them exactly and gives 12.5 and 斤.
  // Text without a number gives two empty strings.
  const std::string_view head = shared::GbkPrefix(text, 8);
  std::size_t start = 0;
  while (start < head.size() && !IsNumberByte(head[start])) start += shared::GbkCharLength(head, start);
  std::size_t end = start;
  while (end < head.size() && IsNumberByte(head[end])) ++end;
  NumberUnit result;
  result.number = std::string(head.substr(start, end - start));
  result.unit = std::string(shared::GbkPrefix(shared::TrimBytes(head.substr(end)), 4));
  return result;
}

BillParser::BillParser(PidByName pid_by_name, std::string open_price_pid)
    : pid_by_name_(std::move(pid_by_name)), open_price_pid_(std::move(open_price_pid)) {}

Bill BillParser::Parse(std::span<const std::string> reply) const {
  Bill bill;
  if (reply.size() > 1) bill.header = reply[1];
  bill.detail = JoinFrom(reply, 1);
  std::string whole;
  for (const std::string& line : reply) whole.append(line).append("\r\n");
  bill.kind = Classify(bill.header, whole);
  if (bill.kind != BillKind::kBill) return bill;

  ParseHeader(bill.header, bill);
  for (std::size_t i = 2; i < reply.size(); ++i) {
    BillRow row;
    if (ParseRow(reply[i], row)) bill.rows.push_back(std::move(row));
  }
  PriceLastRow(bill);
  return bill;
}

void BillParser::ParseHeader(std::string_view header, Bill& bill) const {
  if (auto total = After(header, "合计")) bill.total = SplitNumberUnit(*total).number;
  // Stays "0" when the header has no "人数".
  bill.guests = "0";
  // Cutting at the blank keeps the next value out: "人数 实收50" gives an empty count, not 50.
  if (auto guests = After(header, "人数"))
    bill.guests = SplitNumberUnit(guests->substr(0, guests->find(' '))).number;
  if (auto paid = After(header, "实收")) bill.paid = SplitNumberUnit(*paid).number;
  // The remark runs to the end of the header, including any labels after it.
  if (auto remark = After(header, "备注")) bill.remark = shared::Trimmed(*remark);
}

// One dish line: the name up to the first blank (kept between columns 9 and 21), then quantity and unit, and
// after "⊙" the marks and the fixed columns of price, user, time, keyword and row id.
bool BillParser::ParseRow(std::string_view line, BillRow& row) const {
  const std::size_t blank = line.find(' ');
  if (blank == npos) return false;
  // A blank at byte 4 gives column 6, raised to 9; one at byte 24 gives 26, lowered to 21.
  std::size_t p = std::clamp<std::size_t>(blank + 1, 9, 21);  // 1-based column
  const std::string circle = Gbk("⊙");
  const std::size_t q = GbkFind(line, circle, p - 1);
  // A "⊙" this far right means the name fills its 20 bytes and may contain blanks. For "AB CD"
  // with "⊙" at byte 28, p moves from 9 to 21 and the whole name is kept.
  if (q != npos && q + 1 > 27 && p <= 20) p = 21;

  const std::string name = shared::Trimmed(Cut(line, 0, p - 1));
  std::string rest = Cut(line, p - 1);
  std::string pid = pid_by_name_ ? pid_by_name_(name) : std::string();
  if (q == npos) {
    // Without "⊙", only a known dish name makes the line a dish; other text is dropped.
    if (pid.empty()) return false;
    rest = shared::Trimmed(rest);
  } else if (pid.empty()) {
    // An unknown dish is booked under the open-price PID, and its name survives in the keyword.
    pid = open_price_pid_;
    row.keyword = name;
  }
  // ParseMarks may replace `id` with the bill's row id; `gds` keeps the dish.
  row.id = row.gds = pid;

  NumberUnit amount = SplitNumberUnit(rest);
  // A unit under two bytes cannot hold a Chinese character, so quantity and unit are read from
  // fixed columns of 4 bytes each.
  if (q != npos && amount.unit.size() < 2) {
    amount.number = shared::Trimmed(Cut(rest, 0, 4));
    amount.unit = shared::Trimmed(Cut(rest, 4, 4));
  }
  row.qty = std::move(amount.number);
  row.unit = std::move(amount.unit);
  row.about = GbkContainsAny(rest, {"约"});

  // Searched again because `rest` starts at column p, so q does not apply to it.
  const std::size_t mark = GbkFind(rest, circle);
  if (mark == npos) {
    row.stat = "2";
  } else {
    ParseMarks(rest, mark, row);
  }
  return true;
}

// `mark` is the 0-based position of "⊙" in `rest`; the marks and columns follow it.
void BillParser::ParseMarks(std::string_view rest, std::size_t mark, BillRow& row) {
  // "⊙" takes two bytes in GBK, hence the step of 2.
  const std::string_view tail = rest.size() > mark + 2 ? rest.substr(mark + 2) : std::string_view();
  auto holds = [&](std::string_view what) { return tail.find(what) != npos; };
  row.stat = holds("*") ? "3" : "1";
  // Tested after "*", so a line with both marks ends as "4".
  if (holds("#")) {
    row.stat = "4";
    row.voided = true;
  }
  row.expired = holds("%");
  // "!!" has to be tested before "!", which it contains.
  if (holds("!!")) {
    row.fs = "4";
  } else if (holds("!")) {
    row.fs = "1";
  } else if (holds("$")) {
    row.fs = "7";
  }
  // Offsets count from the start of "⊙": price at 4, user at 13, time at 23, keyword at 31, row id
  // at 71. With the mark at byte 8, the price covers bytes 12 to 20.
  row.price = shared::Trimmed(Cut(rest, mark + 4, 9));
  row.user = shared::Trimmed(Cut(rest, mark + 13, 10));
  row.time = shared::Trimmed(Cut(rest, mark + 23, 8));
  // Appended, because an unknown dish's name may already be in the keyword.
  row.keyword += shared::Trimmed(Cut(rest, mark + 31, 40));
  const std::string row_id = shared::Trimmed(Cut(rest, mark + 71, 8));
  if (!row_id.empty()) row.id = row_id;
}

// A bill without prices: the last dish carries the whole total, per unit of its quantity.
void BillParser::PriceLastRow(Bill& bill) {
  if (bill.rows.empty()) return;
  // A single priced row is enough to leave the rows as they are.
  for (const BillRow& row : bill.rows) {
    if (!row.price.empty()) return;
  }
  BillRow& last = bill.rows.back();
  const auto quantity = shared::Currency::Parse(last.qty);
  // An unreadable, zero or negative quantity leaves the price empty and keeps zero out of the
  // division.
  if (!quantity || *quantity <= shared::Currency()) return;
  // A total of 60 with a quantity of 4 gives 15 per unit.
  const auto price = shared::Currency::ParseOr(bill.total).DividedBy(*quantity);
  if (price) last.price = price->ToString();
}

}  // namespace gateway
