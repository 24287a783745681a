// Table operations: table states, a table's bill, and opening, moving, merging, clearing, re-counting guests.
#include <array>
#include <stdexcept>

#include "gateway/core/menu/menu_list.h"
#include "gateway/core/menu/zuot_list.h"
#include "gateway/core/orders/back_office_command.h"
#include "gateway/core/orders/bill_parser.h"
#include "gateway/core/orders/order_text.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

constexpr std::string_view kTableStateFile = "餐台状态表.TXT";
constexpr std::string_view kSoldOutFile = "沽清表.TXT";

// Overwrites an attribute that exists, which AddTableState relies on when it sets f2 twice. The
// copy into a string supplies the terminating zero a string_view may lack.
void SetAttr(XmlNode node, const char* name, std::string_view value) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) attr = node.append_attribute(name);
  attr.set_value(std::string(value).c_str());
}

// Text no longer than `count` comes back whole; "ABCDEFGHIJ" with 7 gives "DEFGHIJ".
std::string Last(std::string_view text, std::size_t count) {
  return std::string(text.size() > count ? text.substr(text.size() - count) : text);
}

int FindRoom(TPDAClient& c, std::string_view code) {
  // A missing room list also gives -1, so callers may use `zuots` unchecked once they hold an
  // index of 0 or more.
  return c.Context().zuots ? c.Context().zuots->Find(code) : -1;
}

// ---- table states ----------------------------------------------------------------------------------------

struct TableState {
  std::string code;
  std::string text;
  std::string state_code;  // empty in the short form
};

// "A01 开台" (first blank at byte 2 to 4) or the column form: code(4) state text(10) state code(2).
TableState SplitTableState(std::string_view line) {
  const shared::TableLine columns(line);
  const std::size_t blank = line.find(' ');
  // A line that begins with a blank has no code in front of it and is read by columns.
  if (blank != std::string_view::npos && blank >= 1 && blank <= 3) {
    const int at = static_cast<int>(blank) + 1;
    return {shared::Trimmed(line.substr(0, blank)), columns.Field({at + 1, at + 10}), {}};
  }
  return {columns.Field({1, 4}), columns.Field({5, 10}), columns.Field({15, 2})};
}

bool IsSummaryLine(std::string_view line, std::size_t index) {
  // Only the first two lines qualify, and the length test keeps a short table line containing "总"
  // from being taken for the summary.
  return index < 2 && line.size() > 30 && GbkContainsAny(line, {"总"});
}

// The element and the room state one table-state line stands for; no element for a free table.
void AddTableState(TPDAClient& c, const TableState& state) {
  int room = FindRoom(c, state.code);
  std::string code = state.code;
  // The code is tried as written, then filled with zeros to four places, "12" as "0012". The reply
  // carries the form that was looked up last.
  if (room < 0) {
    code = PadLeft(state.code, "0", 4);
    room = FindRoom(c, code);
  }
  // A table the room list does not know gets neither an element nor a state.
  if (room < 0) return;
  TZuotList& rooms = *c.Context().zuots;
  TZuot& table = rooms.Items(room);
  // The default serves open tables and also unknown state texts, which are passed on in f8.
  std::string room_state = "6";
  bool with_text = false;
  // Deliberately empty: an open table keeps "6" and must not reach the final else, which would add
  // the text.
  if (GbkContainsAny(state.text, {"开台"})) {
  } else if (GbkContainsAny(state.text, {"预定", "预订"})) {
    room_state = "4";
  } else if (GbkContainsAny(state.text, {"空闲", "空台"})) {
    // The room must still learn that it is free, or a booking noted earlier could stay on it.
    rooms.SetState(table, "3");
    return;
  } else {
    with_text = true;
  }
  XmlNode desk = AddChildText(c.ReplyElement(), "desk", "");
  SetAttr(desk, "f1", code);
  SetAttr(desk, "f2", room_state);
  SetAttr(desk, "f3", code);
  SetAttr(desk, "f6", "");
  if (with_text) SetAttr(desk, "f8", state.text);
  // The line's own state code replaces f2 in the reply only. The room keeps the state derived from
  // the text, and DeskdetailRequest tests that one.
  if (!state.state_code.empty()) SetAttr(desk, "f2", state.state_code);
  rooms.SetState(table, room_state);
}

// Serves both sources of table states: the table file in the exchange folder and the back office's
// reply without its first line.
void AnswerTableStates(TPDAClient& c, std::span<const std::string> lines) {
  c.SetLogText(Gbk("刷新"));
  // Has to come before the loop, which writes the new states into the room records.
  if (c.Context().zuots) c.Context().zuots->Reload();
  XmlNode data = c.ReplyElement();
  std::string summary;
  try {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (IsSummaryLine(lines[i], i)) {
        // Held back so that it follows the desks as "msg"; if both leading lines qualify, the
        // second one wins.
        summary = lines[i];
        continue;
      }
      // Without a room list no desk can be matched, but the scale values and the summary are still
      // sent.
      if (c.Context().zuots) AddTableState(c, SplitTableState(lines[i]));
    }
  } catch (const std::exception&) {
    // A malformed line ends the list; the tables before it stay in the reply.
  }
  AddChildText(data, "ScaleMid", c.Settings().scale_mid);
  AddChildText(data, "ScaleLarge", c.Settings().scale_large);
  if (!summary.empty()) AddChildText(data, "msg", summary);
}

// ---- a table's bill --------------------------------------------------------------------------------------

void AddSelloutList(TPDAClient& c) {
  const auto lines = shared::ReadTable(c.Context().exchange_folder, kSoldOutFile);
  // An unreadable table leaves the element out, while an empty one gives an empty "sellout".
  if (!lines) return;
  XmlNode sellout = AddChildText(c.ReplyElement(), "sellout", "");
  for (const std::string& text : *lines) {
    const shared::TableLine line(text);
    // The columns are code 1 to 5, name 6 to 25 and quantity 26 to 31.
    XmlNode gds = AddChildText(sellout, "gds", line.Field({1, 5}));
    SetAttr(gds, "qty", line.Field({26, 6}));
    SetAttr(gds, "txt", line.Field({6, 20}));
  }
}

XmlNode AddDesk(TPDAClient& c, std::string_view desk) {
  return AddChildText(c.ReplyElement(), "desk", desk);
}

// The id, dish, quantity, unit and state are written even when empty; the other attributes appear
// only when they are set, so the receiver must treat them as optional.
void AddBillRow(XmlNode data, const BillRow& row) {
  XmlNode node = AddChildText(data, "row", "");
  SetAttr(node, "id", row.id);
  SetAttr(node, "gds", row.gds);
  if (row.about) SetAttr(node, "Var", "1");
  SetAttr(node, "qty", row.qty);
  SetAttr(node, "dw", row.unit);
  SetAttr(node, "stat", row.stat);
  if (row.voided) SetAttr(node, "Void", "1");
  if (row.expired) SetAttr(node, "Exp", "1");
  if (!row.fs.empty()) SetAttr(node, "fs", row.fs);
  if (!row.keyword.empty()) SetAttr(node, "kw", row.keyword);
  if (!row.price.empty()) SetAttr(node, "prc", row.price);
  if (!row.time.empty()) SetAttr(node, "time", row.time);
  if (!row.user.empty()) SetAttr(node, "usr", row.user);
}

Bill ParseBill(TPDAClient& c) {
  // The lambda holds this plain pointer, which is enough because the parser does not outlive the
  // call.
  const TMenuList* menu = c.Context().menu;
  BillParser parser(
      [menu](std::string_view name) {
        // Without a menu every name is unknown: rows with "⊙" go to the open-price dish and the
        // others are dropped.
        const int index = menu ? menu->IndexOfNamePrefix(name) : -1;
        return index < 0 ? std::string() : menu->Items(index).PID;
      },
      std::string(kOpenPricePid));
  return parser.Parse(c.ReplyLines());
}

void AddBill(TPDAClient& c, std::string_view desk, const Bill& bill) {
  XmlNode node = AddDesk(c, desk);
  SetAttr(node, "rens", bill.guests);
  SetAttr(node, "waiter", "");
  // The desk code also serves as the bill number.
  SetAttr(node, "bill", desk);
  SetAttr(node, "state", "6");
  if (!bill.paid.empty()) SetAttr(node, "pay", bill.paid);
  // Rows are added beside the desk element, not inside it.
  for (const BillRow& row : bill.rows) AddBillRow(c.ReplyElement(), row);
}

// Sold-out list, the device's next dish number and the bill's remark close every answered bill query.
void EndBillReply(TPDAClient& c, const Bill& bill) {
  AddSelloutList(c);
  if (TMobileMgr* mobiles = c.Context().mobiles) {
    // DishCountText takes no device argument, so the device has to be selected first.
    mobiles->SelectDevice(c.Uid());
    AddChildText(c.ReplyElement(), "dishid", mobiles->DishCountText());
  }
  // Only a parsed bill can have a remark; for the other kinds Parse returns before reading the
  // header values.
  if (!bill.remark.empty()) AddChildText(c.ReplyElement(), "memo", bill.remark);
}

// ---- commands answered by a status line -----------------------------------------------------------------

using enum FieldKind;

constexpr std::string_view kOpenedWords[] = {"成功", "正常"};
constexpr std::string_view kDoneWords[] = {"成功", "完成"};

// opendesk: child 2 holds desk, guests and waiter as its own children.
constexpr FieldSource kOpendeskSources[] = {
    {"param3", 0, "param3"}, {"param4", 0, "param4"}, {"zzld", 0, "zzld"},
    {"male", 0, "male"},     {"female", 0, "female"},
};
// The widths place desk at 1 to 5, guests at 6 to 8, waiter at 9 to 14 and uid at 15 to 22. The
// nameless column keeps 23 and 24 free, so male starts at 25 and female at 28; changing one width
// shifts all that follow.
constexpr FieldColumn kOpendeskLine2[] = {
    {"desk", 5}, {"guests", 3, kNumber}, {"waiter", 6},         {"uid", 8},
    {"", 2},     {"male", 3, kNumber},   {"female", 3, kNumber}};
constexpr FieldColumn kOpendeskLine3[] = {{"param3", 5}, {"param4", 20}};
constexpr FieldColumn kOpendeskLine4[] = {{"zzld", 0, kWhole}};
constexpr RequestLine kOpendeskLines[] = {{kOpendeskLine2}, {kOpendeskLine3}, {kOpendeskLine4, "zzld"}};
constexpr ReplyItem kOpendeskElements[] = {
    {"consumeid", "desk"}, {"deskid", "desk"}, {"rens", "guests"}, {"waiterid", "waiter"}};

// Fills the three values that kOpendeskSources does not list. It runs for the request and again
// for the reply, whose elements repeat desk, guests and waiter.
void CompleteOpendesk(TPDAClient& c, RequestFields& values) {
  const XmlNode table = ChildNode(c.DataNode(), 2);
  values.Set("desk", ChildText(table, 1));
  values.Set("guests", ChildText(table, 2));
  values.Set("waiter", ChildText(table, 3));
  // A request without a waiter takes the one from the device's settings, if the device manager is
  // there.
  if (values.Get("waiter").empty() && c.Context().mobiles) {
    values.Set("waiter", c.Context().mobiles->SettingItem3(c.Uid()));
  }
}

void ReloadRooms(TPDAClient& c) {
  if (c.Context().zuots) c.Context().zuots->Reload();
}

const BackOfficeCommand kOpendesk{
    .op_code = "KT",
    .sources = kOpendeskSources,
    .lines = kOpendeskLines,
    .success = kOpenedWords,
    .elements = kOpendeskElements,
    .log = [](const RequestFields& v) { return Gbk("开台") + v.Get("desk"); },
    .reply_log = ReplyLog::kLines,
    .complete = CompleteOpendesk,
    .succeeded = ReloadRooms,
};

// Position 3 of the request is not used by this command.
constexpr FieldSource kChangedeskSources[] = {{"waiter", 1}, {"from", 2}, {"to", 4}};
// Three columns of 8 make a line of 24; the desk is 8 wide here, against 5 in opendesk.
constexpr FieldColumn kChangedeskLine2[] = {{"from", 8}, {"to", 8}, {"uid", 8}};
constexpr RequestLine kChangedeskLines[] = {{kChangedeskLine2}};
// The msg element has an empty value name because its fixed text takes precedence.
constexpr ReplyItem kChangedeskElements[] = {{"waiterid", "waiter"}, {"msg", {}, "完成换台！"}};

// With no reply_log given, the default kLines applies and the reply overwrites the request's log
// text.
const BackOfficeCommand kChangedesk{
    .op_code = "HT",
    .sources = kChangedeskSources,
    .lines = kChangedeskLines,
    .success = kOpenedWords,
    .elements = kChangedeskElements,
    .log =
        [](const RequestFields& v) {
          return Gbk(" 换台, 桌台[") + v.Get("from") + Gbk("]") + Gbk(" , 换到[") + v.Get("to") + Gbk("]");
        },
};

constexpr FieldSource kSetdeskpeoplesSources[] = {
    {"waiter", 1}, {"desk", 2}, {"bill", 3}, {"guests", 5}, {"param3", 0, "param3"}, {"param4", 0, "param4"}};
// Desk takes 1 to 8, guests 9 to 11, param3 12 to 17 and uid 18 to 25.
constexpr FieldColumn kSetdeskpeoplesLine2[] = {
    {"desk", 8}, {"guests", 3, kNumber}, {"param3", 6}, {"uid", 8}};
constexpr FieldColumn kSetdeskpeoplesLine3[] = {{"param4", 0, kWhole}};
constexpr RequestLine kSetdeskpeoplesLines[] = {{kSetdeskpeoplesLine2}, {kSetdeskpeoplesLine3}};
constexpr ReplyItem kSetdeskpeoplesElements[] = {{"waiterid", "waiter"}, {"xiaofid", "bill"}};

// The outcome is appended to the request's log text, so a success for 4 guests ends in "人数：4, 成功"
// and a refusal ends in the reply's own lines.
const BackOfficeCommand kSetdeskpeoples{
    .op_code = "XGTT",
    .sources = kSetdeskpeoplesSources,
    .lines = kSetdeskpeoplesLines,
    .success = kDoneWords,
    .elements = kSetdeskpeoplesElements,
    .log =
        [](const RequestFields& v) {
          return Gbk(" 修改人数, 消费[") + v.Get("bill") + Gbk("]") + Gbk(", 操作员[") + v.Get("waiter") +
                 Gbk("]") + Gbk(", 桌台[") + v.Get("desk") + Gbk("]") + Gbk(", 人数：") + v.Get("guests");
        },
    .reply_log = ReplyLog::kAppendOutcome,
};

constexpr FieldSource kCleardeskSources[] = {{"waiter", 1}, {"desk", 2}};
// The desk is the only value on this line; the waiter appears in the log and the reply element but
// is not sent.
constexpr FieldColumn kCleardeskLine2[] = {{"desk", 8}};
constexpr RequestLine kCleardeskLines[] = {{kCleardeskLine2}};
constexpr ReplyItem kCleardeskElements[] = {{"waiterid", "waiter"}, {"deskid", "desk"}};

// Success may be reported on any line of the reply, hence whole_text. The reply lines are
// appended, so the log still shows who cleared which table.
const BackOfficeCommand kCleardesk{
    .op_code = "TKT",
    .sources = kCleardeskSources,
    .lines = kCleardeskLines,
    .success = kDoneWords,
    .whole_text = true,
    .elements = kCleardeskElements,
    .log =
        [](const RequestFields& v) {
          return Gbk(" 清台, 操作员[") + v.Get("waiter") + Gbk("]") + Gbk(", 桌台[") + v.Get("desk") +
                 Gbk("]");
        },
    .reply_log = ReplyLog::kAppendLines,
};

constexpr FieldSource kDeskunionSources[] = {{"waiter", 1}, {"number", 4}, {"table", 5}};
// The order differs from the sources: position 5, the table, is written before position 4, the
// number.
constexpr FieldColumn kDeskunionLine2[] = {{"table", 8}, {"number", 8}, {"uid", 8}};
constexpr RequestLine kDeskunionLines[] = {{kDeskunionLine2}};
constexpr ReplyItem kDeskunionElements[] = {{"waiterid"}};

// As in changedesk, the default log mode replaces the request's text with the reply lines.
const BackOfficeCommand kDeskunion{
    .op_code = "BT",
    .sources = kDeskunionSources,
    .lines = kDeskunionLines,
    .success = kDoneWords,
    .elements = kDeskunionElements,
    .log =
        [](const RequestFields& v) {
          return Gbk(" 并桌, 编号[") + v.Get("number") + Gbk("]") + Gbk(" , 操作员[") + v.Get("waiter") +
                 Gbk("]");
        },
};

}  // namespace

void DeskstateRequest(TPDAClient& c) {
  // When the table file can be read it answers the query at once, and no request lines or expected
  // reply code are set.
  if (auto lines = shared::ReadTable(c.Context().exchange_folder, kTableStateFile)) {
    AnswerTableStates(c, *lines);
    return;
  }
  c.SetLogText(Gbk("桌台状态刷新"));
  c.RequestLines() = {c.Header("ZZSX"), "ZOV" + Last(c.Uid(), 7)};
  c.SetExpectedReplyCode("ZZSX");
}

void DeskstateReply(TPDAClient& c) {
  const std::vector<std::string>& reply = c.ReplyLines();
  AnswerTableStates(c, std::span(reply).subspan(std::min<std::size_t>(1, reply.size())));
}

void DeskdetailRequest(TPDAClient& c) {
  const std::string desk = c.Param("deskid");
  const int room = FindRoom(c, desk);
  // A booked table is answered from the room's state without asking the back office, so the answer
  // is as current as the last table-state refresh. The index test comes first because it also
  // covers a missing room list.
  if (room >= 0 && c.Context().zuots->Items(room).State == "4") {
    XmlNode node = AddDesk(c, desk);
    SetAttr(node, "bill", desk);
    SetAttr(node, "state", "4");
    SetAttr(node, "rens", "");
    SetAttr(node, "time", "");
    c.SetLogText(Gbk(" 桌台状态[预订]"));
    AddSelloutList(c);
    return;
  }
  c.RequestLines() = {c.TerminalHeader("ZDCX"),
                      PadRight(FieldText(desk), 8) + PadRight(FieldText(c.Uid()), 7)};
  c.SetExpectedReplyCode("ZDCX");
  c.SetLogText(Gbk("查询") + desk);
}

void DeskdetailReply(TPDAClient& c) {
  const std::string desk = c.Param("deskid");
  const Bill bill = ParseBill(c);
  switch (bill.kind) {
    // The only kind that returns: a refusal gets no sold-out list and no dish number.
    case BillKind::kRefused:
      c.SetErrorReply(c.LogText() + bill.header);
      return;
    case BillKind::kNotOpen:
      SetAttr(AddDesk(c, desk), "state", "1");
      c.SetLogText(bill.header);
      break;
    case BillKind::kNoticeError:
      c.SetErrorReply(c.LogText() + bill.detail);
      break;
    // Answers like an open table in AddBill, with "0" guests and no rows.
    case BillKind::kNoConsumption: {
      XmlNode node = AddDesk(c, desk);
      SetAttr(node, "rens", "0");
      SetAttr(node, "waiter", "");
      SetAttr(node, "bill", desk);
      SetAttr(node, "state", "6");
      c.SetLogText(Gbk("R1：") + bill.header);
      break;
    }
    case BillKind::kNotice:
      // The notice travels as an attribute of the desk element, so it is not reported as an error.
      SetAttr(AddDesk(c, desk), "msg", bill.header);
      c.SetLogText(Gbk("R1：") + bill.header);
      break;
    case BillKind::kBill:
      AddBill(c, desk, bill);
      c.SetLogText(bill.header);
      break;
  }
  EndBillReply(c, bill);
}

// Both halves delegate to deskdetail, so the two commands must keep accepting the same "deskid"
// parameter and reply format.
void UpdatemenuRequest(TPDAClient& c) {
  DeskdetailRequest(c);
}
void UpdatemenuReply(TPDAClient& c) {
  DeskdetailReply(c);
}

// From here on, the request and reply handlers of a command share one description; a changed
// source, column or success word takes effect in both halves.
void OpendeskRequest(TPDAClient& c) {
  SendCommand(c, kOpendesk);
}
void OpendeskReply(TPDAClient& c) {
  AnswerCommand(c, kOpendesk);
}
void ChangedeskRequest(TPDAClient& c) {
  SendCommand(c, kChangedesk);
}
void ChangedeskReply(TPDAClient& c) {
  AnswerCommand(c, kChangedesk);
}
void SetdeskpeoplesRequest(TPDAClient& c) {
  SendCommand(c, kSetdeskpeoples);
}
void SetdeskpeoplesReply(TPDAClient& c) {
  AnswerCommand(c, kSetdeskpeoples);
}
void CleardeskRequest(TPDAClient& c) {
  SendCommand(c, kCleardesk);
}
void CleardeskReply(TPDAClient& c) {
  AnswerCommand(c, kCleardesk);
}
void DeskunionRequest(TPDAClient& c) {
  SendCommand(c, kDeskunion);
}
void DeskunionReply(TPDAClient& c) {
  AnswerCommand(c, kDeskunion);
}

}  // namespace gateway
