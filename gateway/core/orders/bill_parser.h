// The back office's answer to a bill query (ZDCX): line 2 is the bill's header, lines 3 on are the dishes.
// The parser only reads the text; the deskdetail handler turns the result into reply elements.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

struct NumberUnit {
  std::string number;
  std::string unit;
};

// "12.5斤" -> 12.5 and 斤: leading non-number characters are skipped, only the first 8 bytes count, the unit
// is trimmed and cut to 4 bytes.
NumberUnit SplitNumberUnit(std::string_view text);

struct BillRow {
  std::string id;  // the dish's PID, or the bill's own row id when it has one
  std::string gds;
  bool about = false;  // quantity marked "约" (to be weighed)
  std::string qty;
  std::string unit;
  std::string stat;
  bool voided = false;
  bool expired = false;
  std::string fs;
  std::string keyword;
  std::string price;
  std::string time;
  std::string user;
};

enum class BillKind {
  kRefused,        // locked, wrong or failed: error reply, nothing else
  kNotOpen,        // the table is free
  kNoticeError,    // a notice that reports an error; the reply still ends with the sold-out list
  kNoConsumption,  // open table without dishes
  kNotice,         // any other notice: passed on as a message
  kBill,
};

struct Bill {
  BillKind kind = BillKind::kNotice;
  std::string header;  // line 2
  std::string detail;  // lines 2 to the end, joined without separator
  std::string total;
  std::string guests;
  std::string paid;
  std::string remark;
  std::vector<BillRow> rows;
};

class BillParser {
 public:
  // PID of the dish whose name a bill line carries, empty when the catalogue has none.
  using PidByName = std::function<std::string(std::string_view name)>;

  BillParser(PidByName pid_by_name, std::string open_price_pid);

  // `reply` holds every line of the reply file, line 1 (the reply code) included.
  Bill Parse(std::span<const std::string> reply) const;

 private:
  void ParseHeader(std::string_view header, Bill& bill) const;
  bool ParseRow(std::string_view line, BillRow& row) const;
  static void ParseMarks(std::string_view rest, std::size_t mark, BillRow& row);
  static void PriceLastRow(Bill& bill);

  PidByName pid_by_name_;
  std::string open_price_pid_;
};

}  // namespace gateway
