// Dish ordering: ordering (and ordering with settlement), returning, hastening, weighing, giving free, and
// the menu switch answered by the gateway itself.
#include <filesystem>
#include <memory>

#include "gateway/core/menu/kouw_mgr.h"
#include "gateway/core/menu/menu_list.h"
#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/menu/store_list.h"
#include "gateway/core/menu/unit_list.h"
#include "gateway/core/orders/back_office_command.h"
#include "gateway/core/orders/order_text.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/program/sibling_program.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/currency.h"

namespace gateway {

namespace {

using enum FieldKind;

// ---- helpers shared by the order commands ---------------------------------------------------------------

TMobileMgr* SelectDevice(TPDAClient& c) {
  // Null when the context has no device manager; NoteDishUid and SaveDevice check for that, so
  // orders and returns still go out without one.
  TMobileMgr* mobiles = c.Context().mobiles;
  if (mobiles) mobiles->SelectDevice(c.Uid());
  return mobiles;
}

void NoteDishUid(TMobileMgr* mobiles, std::string_view uid) {
  if (mobiles) mobiles->NoteDishUid(uid);
}

// Selects the device again instead of relying on the request's selection, because the manager
// holds one current device and another may have been selected before the reply came.
void SaveDevice(TPDAClient& c) {
  if (TMobileMgr* mobiles = SelectDevice(c)) mobiles->SaveDevice();
}

// Element children of `list`, in order.
template <class F>
void ForEachElement(XmlNode list, F f) {
  for (XmlNode node = list.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) f(node);
  }
}

// ---- requirement names to codes ---------------------------------------------------------------------------

// A name without a code (or no requirement catalogue at all) passes as it stands.
std::string MapTasteIds(std::string_view text, const TKouwMgr* kouw) {
  // Splits the names at commas, swaps each for its catalogue code and joins the results with
  // commas again.
  std::vector<std::string> items;
  // A text that begins with a comma is not split: it is looked up as one name and, without a code,
  // passes with its commas in place.
  if (!text.empty() && text.front() == ',') {
    items.emplace_back(text);
  } else {
    SplitText(text, ',', items, false);
  }
  std::string codes;
  for (const std::string& item : items) {
    const std::string code = kouw ? kouw->CodeOfName(item) : std::string();
    if (!codes.empty()) codes += ',';
    codes += code.empty() ? item : code;
  }
  // Also strips blanks inside names that passed without a code. Working byte by byte cannot damage
  // GBK characters, whose second byte is 0x40 or higher.
  std::erase_if(codes, [](char ch) { return ch == '\n' || ch == '\r' || ch == ' '; });
  return codes;
}

// ---- orders ----------------------------------------------------------------------------------------------

struct OrderKind {
  // What sets plain ordering apart from ordering with settlement; OrderWriter and AnswerOrder read
  // these values, so one code path serves both.
  std::string_view op_code;
  // Position of the dish list among the children of the data node: 5 for a plain order, 7 with
  // settlement.
  int dish_list_child;
  std::string_view no_desk;     // error reply when the request names no table (UTF-8)
  std::string_view log_prefix;  // UTF-8
  bool catalogue_price;         // a dish without a price of its own is sent with the catalogue's
  std::span<const FieldSource> sources;
  // Builds the second request line. It runs before any dish is written, so it sees the order's own
  // fields and the mark, but no dish values.
  std::string (*line2)(const RequestFields&);
  std::string_view reply_separator;  // in front of each reply line in the log text
};

// The part of a dish line common to both settings of new_add_dish; WriteDish adds one of the two
// endings below. The taste width of 13 is tied to the length check in WriteDish, so change both
// together.
constexpr FieldColumn kDishFields[] = {{"desk", 8}, {"code", 6},   {"qty", 5, kNumber}, {"taste", 13},
                                       {"exp", 3},  {"chucfs", 2}, {"mark", 9},         {"price", 9, kNumber},
                                       {"danw", 8}};
// Both endings declare nine columns in total, 6 + 3 here and 9 in the old form; the new one gives
// up three of them for the second quantity.
constexpr FieldColumn kNewDishEnd[] = {{"addamt", 6, kNumber}, {"qty2", 3, kNumber}};
constexpr FieldColumn kOldDishEnd[] = {{"addamt", 9, kNumber}};

// Child 1 is the table and child 3 the waiter for both order kinds; SendOrder and AnswerDishes
// read the same positions directly.
constexpr FieldSource kAdddishSources[] = {{"desk", 1}, {"waiter", 3}};
constexpr FieldColumn kAdddishLine2[] = {{"desk", 8}, {"uid", 6}, {"", 23}, {"mark", 9}};

std::string AdddishLine2(const RequestFields& values) {
  return values.Line(kAdddishLine2);
}

constexpr FieldSource kPayadddishSources[] = {{"desk", 1},
                                              {"waiter", 3},
                                              {"child2", 2},
                                              {"cash", 0, "cash"},
                                              {"pay", 0, "pay"},
                                              {"cardid", 0, "cardid"},
                                              {"paymode", 0, "paymode"},
                                              {"buyer", 0, "buyer"},
                                              {"oid", 0, "oid"}};
constexpr FieldColumn kPayadddishLine2[] = {
    {"desk", 8}, {"uid", 7}, {"", 1}, {"cash", 7, kNumber}, {"pay", 10, kNumber}, {"child2", 4}, {"mark", 9}};
constexpr FieldColumn kPayCard[] = {{"cardid", 12}};
constexpr FieldColumn kPayMode[] = {{"paymode", 8}, {"buyer", 30}, {"oid", 30}};

// The card, or else the payment mode with buyer and order id, follow the amounts.
std::string PayadddishLine2(const RequestFields& values) {
  std::string line = values.Line(kPayadddishLine2);
  // A card wins when a payment mode was sent as well; with neither, the line ends after the mark.
  if (!values.Get("cardid").empty()) {
    line += values.Line(kPayCard);
  } else if (!values.Get("paymode").empty()) {
    line += values.Line(kPayMode);
  }
  return line;
}

const OrderKind kAdddish{.op_code = "DC",
                         .dish_list_child = 5,
                         .no_desk = "没有台号，请选择桌台后下单！",
                         .log_prefix = "点单",
                         .catalogue_price = true,
                         .sources = kAdddishSources,
                         .line2 = AdddishLine2,
                         .reply_separator = ""};
const OrderKind kPayadddish{.op_code = "DCJZ",
                            .dish_list_child = 7,
                            .no_desk = "请重新选择桌台后下单！",
                            .log_prefix = "结账下单",
                            .catalogue_price = false,
                            .sources = kPayadddishSources,
                            .line2 = PayadddishLine2,
                            .reply_separator = "\n"};

// Writes the request lines of an order: line 2, then one line per dish element. The settings it follows are
// the live ones, which the program refreshes whenever the settings file changes.
class OrderWriter {
 public:
  // The switches are copied once per order, so a settings refresh halfway through cannot give the
  // dish lines of one order different endings. The kind is held by reference and must outlive the
  // writer, as the two constants do.
  OrderWriter(TPDAClient& c, const OrderKind& kind)
      : c_(c),
        kind_(kind),
        values_(c),
        new_add_dish_(c.Context().settings.new_add_dish),
        send_set_heads_(c.Context().settings.set_heads_as_dishes),
        no_taste_commas_(HarbeltPresent(c.Context())) {
    values_.Read(c, kind.sources);
  }

  // Throws FieldRefused.
  void Write() {
    // Selects the device before the dish loop, because WriteDish notes each dish's uid on the
    // selected device.
    XmlNode list = ChildNode(c_.DataNode(), kind_.dish_list_child);
    mobiles_ = SelectDevice(c_);
    const XmlNode first = FirstElement(list);
    values_.Set("mark", first ? DishMark(AttrText(first, "uid")) : std::string());
    std::vector<std::string> lines{c_.Header(kind_.op_code), kind_.line2(values_)};
    log_ = Gbk(kind_.log_prefix);
    ForEachElement(list, [&](XmlNode dish) { WriteDish(dish, lines); });
    // Stored once the whole order has been formatted: a FieldRefused thrown earlier leaves the
    // client's request lines, expected reply code and log text as they were.
    c_.RequestLines() = std::move(lines);
    c_.SetExpectedReplyCode(std::string(kind_.op_code));
    c_.SetLogText(log_);
  }

 private:
  // Gives an empty node, which tests false, when the list holds no elements.
  static XmlNode FirstElement(XmlNode list) {
    XmlNode first;
    ForEachElement(list, [&](XmlNode node) {
      if (!first) first = node;
    });
    return first;
  }

  // values_ is reused from dish to dish, so each dish field has to be set here even when it is
  // empty; otherwise the previous dish's value would show up in this line.
  void WriteDish(XmlNode dish, std::vector<std::string>& lines) {
    NoteDishUid(mobiles_, AttrText(dish, "uid"));
    for (const char* name : {"gds", "qty", "qty2", "danw", "chucfs"}) values_.Set(name, AttrText(dish, name));
    const std::string addamt = AttrText(dish, "addamt");
    // A zero amount goes out blank: "0.00" becomes an empty field, while "3.50" is passed on as
    // sent.
    values_.Set("addamt", FloatOrDefault(addamt, 0) == 0 ? std::string() : addamt);

    const TMenuList* menu = c_.Context().menu;
    // Without a menu, or with a negative index from the search, the dish goes out under the code
    // the handheld sent, and neither the catalogue price nor Category4 applies.
    const int index = menu ? menu->FindProduct(values_.Get("gds")) : -1;
    const TProduct* product = index >= 0 ? &menu->Items(index) : nullptr;
    const std::string code = product ? product->GdsCode : values_.Get("gds");
    values_.Set("code", code);
    values_.Set("price", PriceOf(dish, code, product));

    std::string taste = FieldText(MapTasteIds(AttrText(dish, "tasteid"), c_.Context().kouws));
    // Must follow the mapping, which needs the commas to tell the names apart: "12,07" becomes
    // "1207" here.
    if (no_taste_commas_) std::erase(taste, ',');
    values_.Set("taste", taste);

    // Has to run even for a head that is then left out, because it remembers the head's code for
    // the dishes that follow. A head left out here is missing from the log text too.
    const bool head = SetMealExp(dish, code, product);
    if (head && !send_set_heads_) return;
    std::string line = values_.Line(kDishFields);
    line += new_add_dish_ ? values_.Line(kNewDishEnd) : values_.Line(kOldDishEnd);
    // A taste of 14 bytes or more is wider than its 13 columns, so its full text is added after a
    // blank at the end of the line.
    if (taste.size() >= 14) line += " " + taste;
    lines.push_back(std::move(line));
    log_ += code + ",";
  }

  // The unit's own price, else the price sent, else (orders only) the catalogue's.
  std::string PriceOf(XmlNode dish, const std::string& code, const TProduct* product) const {
    // "-1" stands for "no price" and is compared as text. If the unit list and the handheld both
    // give "-1", a known dish in a plain order takes the catalogue price, while one ordered with
    // settlement keeps "-1". An empty price from the handheld is not replaced.
    const TUnitList* units = c_.Context().units;
    std::string price = units ? units->PriceOf(code, values_.Get("danw")) : std::string("-1");
    if (price == "-1") price = AttrText(dish, "price");
    if (price == "-1" && product && kind_.catalogue_price) price = product->Price().ToString();
    return price;
  }

  // Fills "exp"; true for the head of a set meal.
  bool SetMealExp(XmlNode dish, const std::string& code, const TProduct* product) {
    // Relies on the order of the dishes: a head carries both Exp and Set, and later dishes with
    // Exp but no Set get the set code looked up from that head. Before any head, or without a
    // store list, the Exp sent is kept.
    std::string exp = AttrText(dish, "Exp");
    bool head = false;
    if (!exp.empty()) {
      if (!AttrText(dish, "Set").empty()) {
        set_head_ = code;
        exp.clear();
        head = true;
      } else if (!set_head_.empty() && c_.Context().stores) {
        exp = c_.Context().stores->SetCodeOfPID(set_head_);
      }
    }
    // Comes last so that a product's Category4 overrides whatever was worked out above, including
    // the blank given to a head.
    if (product && !product->Category4.empty()) exp = product->Category4;
    values_.Set("exp", exp);
    return head;
  }

  TPDAClient& c_;
  const OrderKind& kind_;
  RequestFields values_;
  bool new_add_dish_;
  bool send_set_heads_;
  bool no_taste_commas_;
  TMobileMgr* mobiles_ = nullptr;
  // Code of the latest set meal head in this order; it stays in force until the next head, and
  // dishes without Exp do not clear it.
  std::string set_head_;
  std::string log_;
};

// An order without a table is answered with an error before anything is written, and a refused
// field is turned into an error reply instead of leaving the handler as an exception.
void SendOrder(TPDAClient& c, const OrderKind& kind) {
  if (c.Child(1).empty()) {
    c.SetErrorReply(Gbk(kind.no_desk));
    return;
  }
  try {
    OrderWriter(c, kind).Write();
  } catch (const FieldRefused& error) {
    RefuseField(c, error);
  }
}

// Order and return replies: the table with its waiter, the back office's words, and the device's counter
// saved.
void AnswerDishes(TPDAClient& c, std::string_view log_text, std::initializer_list<std::string_view> success,
                  std::string_view message) {
  if (!GbkContainsAny(c.ReplyLine(2), success)) {
    c.SetErrorReply(log_text);
    return;
  }
  XmlNode desk = AddChildText(c.ReplyElement(), "desk", c.Child(1));
  desk.append_attribute("waiter") = c.Child(3).c_str();
  desk.append_attribute("bill") = "";
  AddChildText(c.ReplyElement(), "msg", message);
  SaveDevice(c);
}

// The log text is set first because it is then used twice: as the error reply on failure and as
// the message on success.
void AnswerOrder(TPDAClient& c, const OrderKind& kind) {
  c.SetLogText(ReplyLinesFrom2(c, kind.reply_separator));
  AnswerDishes(c, c.LogText(), {"成功"}, c.LogText());
}

// ---- returns ---------------------------------------------------------------------------------------------

constexpr FieldColumn kReturnFields[] = {{"desk", 8},    {"code", 11}, {"qty", 9, kNumber}, {"", 5},
                                         {"reason", 11}, {"uid", 8},   {"mark", 8}};

// Minus the quantity, as a currency text; a quantity that is no number is refused.
std::string NegatedQuantity(std::string_view quantity) {
  // Subtracts from zero, so "2" becomes "-2"; a subtraction that yields no value is refused in the
  // same way as text that is no number.
  const auto value = shared::Currency::Parse(quantity);
  const auto negated = value ? shared::Currency().Minus(*value) : std::nullopt;
  if (!negated) throw FieldRefused(Gbk("数量错误：") + FieldText(quantity));
  return negated->ToString();
}

// Sends the header and then one line per returned dish, with no second line for the table; each
// dish line names the table itself.
void WriteReturns(TPDAClient& c) {
  RequestFields values(c);
  values.Set("desk", c.Child(1));
  TMobileMgr* mobiles = SelectDevice(c);
  std::vector<std::string> lines{c.Header("TC")};
  std::string log = Gbk("退单");
  ForEachElement(ChildNode(c.DataNode(), 5), [&](XmlNode dish) {
    const std::string uid = ChildText(dish, 2);
    NoteDishUid(mobiles, uid);
    values.Set("code", ChildText(dish, 1));
    // May throw for any dish; the lines gathered so far are local and are dropped, so a return is
    // never passed on in part.
    values.Set("qty", NegatedQuantity(ChildText(dish, 4)));
    values.Set("reason", ChildText(dish, 6));
    // Unlike in an order, each returned dish carries a mark made from its own uid.
    values.Set("mark", DishMark(uid));
    lines.push_back(values.Line(kReturnFields));
    log += ChildText(dish, 3) + values.Get("qty") + ",";
  });
  c.RequestLines() = std::move(lines);
  c.SetExpectedReplyCode("TC");
  c.SetLogText(log);
}

// ---- hasten, weighing, giving free ---------------------------------------------------------------------

constexpr std::string_view kDoneWords[] = {"成功", "完成"};

// One set of sources serves the four operations below; their layouts pick the fields they need.
constexpr FieldSource kHastenSources[] = {{"waiter", 1}, {"number", 2}, {"desk", 3}, {"kind", 6}};
constexpr FieldColumn kHastenStop[] = {{"desk", 8}, {"number", 10}};
constexpr FieldColumn kHastenDishFields[] = {{"desk", 8}, {"number", 8}};
constexpr FieldColumn kHastenTableFields[] = {{"desk", 8}, {"uid", 8}};
constexpr FieldColumn kHastenKind[] = {{"kind", 0, kWhole}};
constexpr RequestLine kHastenStopLines[] = {{kHastenStop}};
constexpr RequestLine kHastenServedLines[] = {{kHastenDishFields}};
// Hastening a table or a dish adds a second line with the sub-type text; stopping the timer and
// marking as served send one line.
constexpr RequestLine kHastenTableLines[] = {{kHastenTableFields}, {kHastenKind}};
constexpr RequestLine kHastenDishLines[] = {{kHastenDishFields}, {kHastenKind}};
constexpr ReplyItem kHastenElements[] = {{"waiterid"}, {"xiaofmxid"}};

std::string HastenLog(const RequestFields& v) {
  return Gbk(" 通知, 编号[") + v.Get("number") + Gbk("]") + Gbk(" , 操作员[") + v.Get("waiter") + Gbk("]");
}

// The four operations differ in op code and request lines alone; success words, reply elements and
// log text are shared.
constexpr BackOfficeCommand Hasten(std::string_view op_code, std::span<const RequestLine> lines) {
  return {.op_code = op_code,
          .sources = kHastenSources,
          .lines = lines,
          .success = kDoneWords,
          .elements = kHastenElements,
          .log = HastenLog};
}

const BackOfficeCommand kHastenStopTimer = Hasten("TPJS", kHastenStopLines);
const BackOfficeCommand kHastenServed = Hasten("GT", kHastenServedLines);
const BackOfficeCommand kHastenTable = Hasten("ZZCC", kHastenTableLines);
const BackOfficeCommand kHastenDish = Hasten("CPCC", kHastenDishLines);

// The sub-type (child 6) decides the operation.
const BackOfficeCommand& HastenKind(const TPDAClient& c) {
  // Request and reply both choose by child 6, so a reply is read with the command that was sent.
  // The first three names must match exactly, while "整" may stand anywhere, as in "整桌". Anything
  // else, even an empty sub-type, hastens a single dish.
  const std::string kind = c.Child(6);
  if (kind == Gbk("停品计时")) return kHastenStopTimer;
  if (kind == Gbk("勾挑") || kind == Gbk("划菜")) return kHastenServed;
  if (GbkContainsAny(kind, {"整"})) return kHastenTable;
  return kHastenDish;
}

constexpr FieldSource kModifyqtySources[] = {{"waiter", 1}, {"desk", 2}, {"child4", 4}, {"child5", 5}};
constexpr FieldColumn kModifyqtyLine2[] = {{"desk", 8}, {"child4", 22}, {"child5", 8}};
constexpr RequestLine kModifyqtyLines[] = {{kModifyqtyLine2}};
constexpr ReplyItem kModifyqtyElements[] = {{"waiterid", "waiter"}, {"deskid", "desk"}};

const BackOfficeCommand kModifyqty{
    .op_code = "ZLQR",
    .sources = kModifyqtySources,
    .lines = kModifyqtyLines,
    .success = kDoneWords,
    .whole_text = true,
    .elements = kModifyqtyElements,
    .log = [](const RequestFields&) { return Gbk("重量确认"); },
    .reply_log = ReplyLog::kAppendLines,
};

// The quantity is not among the sources because CompleteRebate fills it in from a named parameter.
constexpr FieldSource kRebatedishSources[] = {{"waiter", 1}, {"desk", 2}, {"code", 4}, {"child5", 5}};
constexpr FieldColumn kRebateLong[] = {{"desk", 8}, {"code", 11},   {"qty", 9, kNumber},
                                       {"", 5},     {"child5", 11}, {"uid", 8}};
// Has no quantity column, so the value set by CompleteRebate does not appear in this layout; the
// waiter is written instead.
constexpr FieldColumn kRebateShort[] = {{"desk", 8}, {"code", 6}, {"child5", 5}, {"waiter", 6}};
constexpr RequestLine kRebateLongLines[] = {{kRebateLong}};
constexpr RequestLine kRebateShortLines[] = {{kRebateShort}};
constexpr ReplyItem kRebateElements[] = {{"waiterid"}, {"deskid"}};

// The quantity given free: -1 when the handheld sent no number.
void CompleteRebate(TPDAClient& c, RequestFields& values) {
  // Goes through the currency type so that the line carries a normalised number and never the raw
  // text.
  const auto qty = shared::Currency::Parse(c.Param("qty"));
  values.Set("qty", qty ? qty->ToString() : "-1");
}

constexpr BackOfficeCommand Rebate(std::span<const RequestLine> lines) {
  return {.op_code = "ZS",
          .sources = kRebatedishSources,
          .lines = lines,
          .success = kDoneWords,
          .elements = kRebateElements,
          .log =
              [](const RequestFields& v) {
                return Gbk(" 赠送, 菜品编号[") + v.Get("code") + Gbk("]") + Gbk(" , 操作员[") +
                       v.Get("waiter") + Gbk("]");
              },
          .complete = CompleteRebate};
}

const BackOfficeCommand kRebateLongCommand = Rebate(kRebateLongLines);
const BackOfficeCommand kRebateShortCommand = Rebate(kRebateShortLines);

}  // namespace

void AdddishRequest(TPDAClient& c) {
  SendOrder(c, kAdddish);
}
void AdddishReply(TPDAClient& c) {
  AnswerOrder(c, kAdddish);
}
void PayadddishRequest(TPDAClient& c) {
  SendOrder(c, kPayadddish);
}
void PayadddishReply(TPDAClient& c) {
  AnswerOrder(c, kPayadddish);
}

void DeldishRequest(TPDAClient& c) {
  try {
    WriteReturns(c);
  } catch (const FieldRefused& error) {
    RefuseField(c, error);
  }
}

void DeldishReply(TPDAClient& c) {
  c.SetLogText(ReplyLinesFrom2(c));
  AnswerDishes(c, c.LogText(), {"成功", "完成"}, c.ReplyLine(2));
}

void HastenRequest(TPDAClient& c) {
  SendCommand(c, HastenKind(c));
}
void HastenReply(TPDAClient& c) {
  AnswerCommand(c, HastenKind(c));
}
void ModifyqtyRequest(TPDAClient& c) {
  SendCommand(c, kModifyqty);
}
void ModifyqtyReply(TPDAClient& c) {
  AnswerCommand(c, kModifyqty);
}

void RebatedishRequest(TPDAClient& c) {
  // The setting picks the layout: the long one carries quantity and uid, the short one the waiter.
  SendCommand(c, c.Context().settings.new_zengs ? kRebateLongCommand : kRebateShortCommand);
}
void RebatedishReply(TPDAClient& c) {
  // The two rebate commands differ in their request lines alone, so the reply needs no look at the
  // setting, which may have changed since the request.
  AnswerCommand(c, kRebateShortCommand);
}

// Switches the menu: the catalogue is loaded anew, and the set meals with it, so that set dishes keep their
// marks (and set meals the dish table lacks their dishes).
void SetcaipuRequest(TPDAClient& c) {
  const std::string id = c.Child(1);
  c.SetLogText(Gbk("设置菜谱 ") + id);
  // The order of the tests matters: the menu must exist before the rebuild, and the count is read
  // after it. A rebuild that leaves an empty catalogue counts as a failure.
  const bool loaded = c.Context().menu && RebuildCatalogue(c.Context()) && c.Context().menu->Count() > 0;
  if (!loaded) {
    c.ErrorReplyWithCode(117);
    c.SetLogText(Gbk("设置菜谱 ") + id + Gbk("失败!"));
    return;
  }
  AddChildText(c.ReplyElement(), "caipuid", id);
  c.SetLogText(Gbk("设置菜谱 ") + id + Gbk("完成!"));
}

}  // namespace gateway
