// Reservations: the day's list, booking a guest, a table's reservation with its pre-ordered dishes, and a
// reserved party's arrival. All four are answered by the back office.
#include <stdexcept>

#include "gateway/core/menu/zuot_list.h"
#include "gateway/core/orders/back_office_command.h"
#include "gateway/core/orders/order_text.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/core/services/service_text.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

using enum FieldKind;

// A reply without line 2 ends the request with no answer; the exchange logs it as a processing error.
void RequireLine2(const TPDAClient& c) {
  if (c.ReplyLines().size() < 2) throw std::runtime_error(Gbk("预定回复只有一行"));
}

// Turns a date written YYYY-MM-DD into eight digits.
std::string WithoutDashes(std::string text) {
  std::erase(text, '-');
  return text;
}

// Reservation list line: number(10) name(16) phone(12) kind(8) guests(3) time(17) table(5) flag(2) note(40).
constexpr struct {
  // Columns count from 1, each starting where the one before ends: the time begins at 50, after
  // 10+16+12+8+3 = 49 columns. The number in columns 1-10 is not listed because it becomes the
  // element's text instead of an attribute.
  const char* name;
  shared::Column column;
} kReservationColumns[] = {{"grmc", {11, 16}}, {"lxdh", {27, 12}}, {"ydlx", {39, 8}}, {"rens", {47, 3}},
                           {"jcsj", {50, 17}}, {"desk", {67, 5}},  {"isrx", {72, 2}}, {"beiz", {74, 40}}};

}  // namespace

// param1 carries two values joined by ",,". For "a,,b", b is sent on the second line and a on the
// third. Without the separator the whole text counts as the first value and the second is empty.
void YudqueryRequest(TPDAClient& c) {
  const std::string param1 = c.Param("param1");
  const std::size_t split = param1.find(",,");
  const std::string first = param1.substr(0, split);
  const std::string second = split == std::string::npos ? std::string() : param1.substr(split + 2);
  const std::string date = WithoutDashes(c.Param("param2"));
  SendLines(c, "YDHZ", Gbk("预定信息[") + date, [&](std::vector<std::string>& lines) {
    lines.push_back(Pad(date, 10) + Pad(c.Uid(), 8));
    lines.push_back(Pad(second, 10));
    lines.push_back(Pad(first, 12));
  });
}

void YudqueryReply(TPDAClient& c) {
  RequireLine2(c);
  c.SetLogText(c.ReplyLine(2));
  std::string summary;
  const std::vector<std::string>& reply = c.ReplyLines();
  for (std::size_t i = 1; i < reply.size(); ++i) {
    const std::string& text = reply[i];
    if (i == 1 && GbkContains(text, Gbk("总"))) {
      summary = text;
      continue;
    }
    // Blank lines and remnants of up to five bytes are no reservations.
    if (shared::Trimmed(text).size() <= 5) continue;
    const shared::TableLine line(text);
    XmlNode yud = AddChildText(c.ReplyElement(), "yud", line.Field({1, 10}));
    for (const auto& column : kReservationColumns) SetAttribute(yud, column.name, line.Field(column.column));
  }
  if (!summary.empty()) AddChildText(c.ReplyElement(), "msg", summary);
}

void AddyudRequest(TPDAClient& c) {
  std::string number = c.Child(4);
  // A booking without a number of its own gets a generated one.
  if (number.empty()) number = GeneratedReservationNumber();
  SendLines(c, "YD", Gbk("客户预订[") + c.Param("grmc"), [&](std::vector<std::string>& lines) {
    lines.push_back(Pad(c.Child(5), 5) + Pad(c.Uid(), 8));
    // The fields have the same order and widths as in the list lines, but without table and flag;
    // the table goes on the line before.
    lines.push_back(Pad(number, 10) + Pad(c.Param("grmc"), 16) + Pad(c.Param("lxdh"), 12) +
                    Pad(c.Param("ydlx"), 8) + Pad(c.Param("rens"), 3, kNumber) + Pad(c.Param("jcsj"), 17) +
                    Pad(c.Param("beiz"), 40));
  });
}

void AddyudReply(TPDAClient& c) {
  RequireLine2(c);
  c.SetLogText(ReplyLinesFrom2(c));
  const std::string line2 = c.ReplyLine(2);
  if (!GbkContainsAny(line2, {"成功", "完成"})) {
    c.SetErrorReply(c.LogText());
    return;
  }
  XmlNode desk = AddChildText(c.ReplyElement(), "desk", c.Child(5));
  SetAttribute(desk, "waiter", c.Child(1));
  SetAttribute(desk, "bill", "");
  AddChildText(c.ReplyElement(), "msg", line2);
  if (TMobileMgr* mobiles = c.Context().mobiles) {
    // SaveDevice runs only once SelectDevice has found the user's device; a context without a
    // device manager skips both.
    if (mobiles->SelectDevice(c.Uid())) mobiles->SaveDevice();
  }
}

void YudinfoRequest(TPDAClient& c) {
  SendLines(c, "THYD", Gbk("预定信息[") + c.Child(5),
            [&](std::vector<std::string>& lines) { lines.push_back(Pad(c.Child(5), 5) + Pad(c.Uid(), 8)); });
}

void YudinfoReply(TPDAClient& c) {
  RequireLine2(c);
  c.SetLogText(c.ReplyLine(2));
  const std::vector<std::string>& reply = c.ReplyLines();
  if (reply.size() < 6) return;
  // Takes line numbers counted from 1, unlike the indexes into `reply`.
  auto line = [&](int n) { return shared::Trimmed(c.ReplyLine(n)); };
  XmlNode data = c.ReplyElement();
  XmlNode yud = AddChildText(data, "yud", c.Child(4));
  SetAttribute(yud, "deskid", c.Child(5));
  SetAttribute(yud, "dwmc", line(2));
  SetAttribute(yud, "lxdh", line(3));
  SetAttribute(yud, "ydsj", line(4));
  SetAttribute(yud, "grmc", line(2));
  SetAttribute(yud, "jcsj", line(5));
  SetAttribute(yud, "rens", line(6));
  AddChildText(data, "bz", "");
  XmlNode desk = AddChildText(data, "desk", "");
  SetAttribute(AddChildText(desk, "row", c.Child(5)), "rens", line(6));
  XmlNode caip = AddChildText(data, "caip", "");
  for (std::size_t i = 6; i < reply.size(); ++i) AddDishLineRow(caip, reply[i]);
}

void YudopenRequest(TPDAClient& c) {
  // The table is the fifth child, or the fourth when the fifth is empty.
  const std::string table = c.Child(5).empty() ? c.Child(4) : c.Child(5);
  SendLines(c, "YDDD", Gbk("预定抵达") + c.Child(5), [&](std::vector<std::string>& lines) {
    lines.push_back("1 " + Pad(table, 8) + Pad(c.Uid(), 8));
    lines.push_back(Pad(c.Param("param3"), 5) + Pad(c.Param("param4"), 20));
  });
}

void YudopenReply(TPDAClient& c) {
  RequireLine2(c);
  c.SetLogText(ReplyLinesFrom2(c));
  if (!GbkContainsAny(c.ReplyLine(2), {"成功", "抵达"})) {
    c.SetErrorReply(c.LogText());
    return;
  }
  // The table states are cleared only after a confirmed arrival; a refusal has returned above and
  // leaves them alone.
  if (c.Context().zuots) c.Context().zuots->ClearStates();
  AddChildText(c.ReplyElement(), "xiaofid", c.Child(5));
  AddChildText(c.ReplyElement(), "deskid", c.Child(5));
}

}  // namespace gateway
