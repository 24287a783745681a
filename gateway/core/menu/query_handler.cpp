// The query command: handhelds synchronise their dish list, rooms, categories, users, customers, shop
// settings, requirements, floors, units, set meals and return reasons from the txt tables.
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/menu/plain_name.h"
#include "gateway/core/menu/store_list.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/program/settings_store.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// What one request's answer functions share. The references are borrowed from QueryRequest's call,
// so a Query must not be kept beyond it.
struct Query {
  TPDAClient& c;
  GatewayContext& context;
  ReplyBody& reply;
  std::string table;   // as received
  std::string param1;  // menu id, GBK
  std::filesystem::path txt;
};

// A list the answer reads is not attached to the context (a runner without the catalogue): the query gets
// the error reply instead of an answer.
struct NotAttached {};

// Lets the answer functions use a list without testing for null; QueryRequest catches the
// exception and sends the error reply.
template <class List>
List& Attached(List* list) {
  if (list == nullptr) throw NotAttached{};
  return *list;
}

// Attribute names f1, f2, ...
constexpr std::string_view kF[] = {"f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8", "f9",
                                   "f10", "f11", "f12", "f13", "f14", "f15", "f16", "f17"};

// Counts from 1, so F(1) is "f1"; `n` must lie between 1 and 17.
std::string_view F(std::size_t n) {
  return kF[n - 1];
}

// A `record` with f1, f2, ... in order.
void AddRecord(ReplyBody& reply, std::initializer_list<std::string_view> values) {
  reply.Open("record");
  std::size_t n = 0;
  for (std::string_view value : values) reply.Attribute(F(++n), value);
  reply.Close();
}

// A table of the gateway's own: each listed column (trimmed) becomes f1, f2, ...; a zero-width column is
// an empty value. Lines whose `required` column is blank are skipped.
struct FileLayout {
  std::string_view table;
  std::vector<shared::Column> columns;
  std::optional<shared::Column> required;
};

// When the table cannot be read, the answer simply has no records; the query does not fail.
void AnswerFromLayout(const Query& q, const FileLayout& layout) {
  auto lines = shared::ReadTable(q.txt, layout.table);
  if (!lines) return;
  for (const std::string& text : *lines) {
    shared::TableLine line(text);
    // Tested before Open, so a skipped line leaves no empty record behind.
    if (layout.required && shared::IsBlank(line.Raw(*layout.required))) continue;
    q.reply.Open("record");
    std::size_t n = 0;
    for (const shared::Column& column : layout.columns) q.reply.Attribute(F(++n), line.Field(column));
    q.reply.Close();
  }
}

// Each pair is a start position, counted from 1, and a width: {5, 20} covers 5 to 24. The
// zero-width pair makes f3 an empty value.
const FileLayout kRoomKinds{"桌台类型表.TXT", {{1, 4}, {5, 20}, {0, 0}}, std::nullopt};
// The order here is the order of the attributes, not of the file: f4 comes from position 76 and f5
// from 46. Lines blank in positions 1 to 5 are left out.
const FileLayout kUsers{"用户表.TXT", {{1, 5}, {6, 20}, {26, 20}, {76, 20}, {46, 30}}, shared::Column{1, 5}};
const FileLayout kCustomers{
    "客户表.TXT", {{1, 5}, {6, 20}, {26, 40}, {66, 30}, {96, 20}, {116, 200}}, std::nullopt};

// The menu file "菜谱<id>.TXT" names the PIDs a menu offers; the open-price dish is always offered.
std::optional<std::unordered_set<std::string>> MenuFilter(const Query& q) {
  // No result means no filter, so every dish is sent: that holds for an empty id, a name that is
  // not plain and a file that cannot be read. A menu file without lines is different, as it leaves
  // only the open-price dish.
  if (q.param1.empty()) return std::nullopt;
  std::string table = "菜谱" + shared::GbkToUtf8(q.param1) + ".TXT";
  if (!IsPlainName(table)) return std::nullopt;
  auto lines = shared::ReadTable(q.txt, table);
  if (!lines) return std::nullopt;
  std::unordered_set<std::string> pids;
  // The whole line is the key, case folded just as AnswerDishes folds the PID it looks up.
  for (const std::string& line : *lines) pids.insert(shared::GbkLower(line));
  pids.insert(std::string(kOpenPricePid));
  return pids;
}

// Packs the dish's properties into one number, one bit each. A set dish with variable quantity and
// Digits above 0 gives 1 + 4 + 32 = 37. Handhelds receive the sum in f12, so a bit must keep its
// meaning.
int DishKinds(const TProduct& d) {
  return (d.IsSet ? 1 : 0) | (d.Custom ? 2 : 0) | (d.IsVarQty ? 4 : 0) | (d.MultiZuof ? 8 : 0) |
         (d.VariantPrice ? 16 : 0) | (d.Digits > 0 ? 32 : 0) | (d.InStock ? 256 : 0);
}

void AddDishRow(const Query& q, const TProduct& d) {
  static const std::string kPortion = Gbk("例");
  const std::string price = d.Price().ToString();
  const std::string kinds = std::to_string(DishKinds(d));
  static const std::string kPortionScaled = kPortion + " ";
  // For a device whose scale_mid is "1" this one unit goes out with a trailing space, which makes
  // it a different text from the plain unit. The dish in the catalogue is not changed.
  const bool scaled = q.c.Settings().scale_mid == "1" && d.Units == kPortion;
  ReplyBody& row = q.reply;
  row.Open("row");
  row.Attribute("f1", d.PID);
  row.Attribute("f2", d.GdsCode);
  row.Attribute("f3", d.QCode);
  row.Attribute("f4", d.Name1);
  row.Attribute("f5", d.Size);
  row.Attribute("f6", scaled ? kPortionScaled : d.Units);
  row.Attribute("f7", price);
  row.Attribute("f8", d.Category);
  row.Attribute("f9", d.VariantPrice ? "1" : "0");
  // f10 is present only when the dish has method ids, while f11 is written in either case.
  if (!d.ZuofID.empty()) row.Attribute("f10", "1");
  row.Attribute("f11", d.ZuofID);
  row.Attribute("f12", kinds);
  row.Attribute("f13", d.ZuofPrice);
  // The further names are left out when empty, so a row may end at f13.
  if (!d.Name2.empty()) row.Attribute("f16", d.Name2);
  if (!d.Name3.empty()) row.Attribute("f17", d.Name3);
  row.Close();
}

// Returns false when the ready-made caip.dat answered.
bool AnswerDishes(const Query& q) {
  // When caip.dat can be read, its bytes replace the whole reply document, including the table
  // element QueryRequest has already written, and neither the catalogue nor the menu filter is
  // consulted. If reading fails, the rows are built as usual.
  if (auto ready = platform::FindNoCase(q.txt, "caip.dat")) {
    if (auto bytes = platform::ReadWholeFile(*ready)) {
      q.c.ReplaceReplyDocument(*bytes);
      return false;
    }
  }
  TMenuList& menu = Attached(q.context.menu);
  // The tables are read again only when a file changed. A dish table that cannot be read fails the request.
  const bool dishes_changed = menu.ReloadIfChanged();
  // A reload of the dish table replaces the dishes and with them the marks of the set dishes, so
  // the set meals must be loaded again even if their own tables are unchanged. A change in those
  // tables alone is also enough.
  if (dishes_changed || (q.context.stores && q.context.stores->TablesChanged())) ReloadSetMeals(q.context);
  auto filter = MenuFilter(q);
  for (int i = 0; i < menu.Count(); ++i) {
    const TProduct& dish = menu.Items(i);
    if (filter && !filter->contains(shared::GbkLower(dish.PID))) continue;
    AddDishRow(q, dish);
  }
  return true;
}

void AnswerRooms(const Query& q) {
  TZuotList& rooms = Attached(q.context.zuots);
  rooms.Reload();
  for (int i = 0; i < rooms.Count(); ++i) {
    const TZuot& r = rooms.Items(i);
    // The two empty values hold the places of f4 and f5, so Extra arrives as f6.
    AddRecord(q.reply, {r.Code, r.Name, r.FloorCode, "", "", r.Extra});
  }
}

void AnswerCategories(const Query& q) {
  TCategoryList& categories = Attached(q.context.categories);
  categories.Reload();
  // Only a plain file name is looked up.
  categories.LoadMenuCategories("类别菜谱" + shared::GbkToUtf8(q.param1) + ".TXT");
  for (int i = 0; i < categories.Count(); ++i) {
    const TCategory& k = categories.Items(i);
    // f4 is the category's place in the list, counted from 0: the third one gets "2".
    AddRecord(q.reply, {k.Code, k.Name, k.ParentCode, std::to_string(i)});
  }
}

void AnswerRequirements(const Query& q) {
  TKouwMgr& kouws = Attached(q.context.kouws);
  kouws.LoadTables();
  for (int i = 0; i < kouws.Count(); ++i) {
    const TKouw& k = kouws.Items(i);
    q.reply.Open("record");
    q.reply.Attribute("f1", k.Code);
    q.reply.Attribute("f2", k.Name);
    q.reply.Attribute("f3", std::to_string(k.Number));
    // Requirements without a group have no f4 at all.
    if (!k.GroupCode.empty()) q.reply.Attribute("f4", k.GroupCode);
    q.reply.Close();
  }
}

void AnswerFloors(const Query& q) {
  TDeptList& depts = Attached(q.context.depts);
  depts.Reload();
  for (int i = 0; i < depts.Count(); ++i) AddRecord(q.reply, {depts.Items(i).Code, depts.Items(i).Name});
}

void AnswerUnits(const Query& q) {
  TUnitList& units = Attached(q.context.units);
  units.Reload();
  for (int i = 0; i < units.Count(); ++i) {
    const TUnit& u = units.Items(i);
    // f1 is sent empty, which puts the unit name in f2, the PID in f3 and the price in f4.
    AddRecord(q.reply, {"", u.UnitName, u.PID, u.Price});
  }
}

void AnswerSetMeals(const Query& q) {
  TStoreList& stores = Attached(q.context.stores);
  stores.Reload();
  for (int i = 0; i < stores.Count(); ++i) {
    const TStore& s = stores.Items(i);
    // Entries without a PID and placeholders stay in the list but are not sent.
    if (s.PID.empty() || s.IsPlaceholder()) continue;
    // f2 falls back to the dish code when Content is empty. f4 and f5 are the same for every
    // record and f6 is empty, so the price lands in f7.
    AddRecord(q.reply,
              {s.PID, s.Content.empty() ? s.DishCode : s.Content, s.Quantity, "1", "0", "", s.Price});
  }
}

void AnswerReasons(const Query& q) {
  TCanbList& canbs = Attached(q.context.canbs);
  canbs.Reload();
  for (int i = 0; i < canbs.Count(); ++i)
    AddRecord(q.reply, {canbs.Items(i).Code, canbs.Items(i).Reason, canbs.Items(i).Extra});
}

// Shop and device settings.
struct ShopSettings {
  explicit ShopSettings(const std::filesystem::path& program_folder) : store(SettingsFile(program_folder)) {}
  std::string Text(const char* key, const char* fallback) const { return store.Text(key, fallback); }
  // Reads the text with an empty fallback first, so a missing key reaches IntOr as empty text and
  // yields the number given here.
  int Number(const char* key, int fallback) const { return shared::IntOr(store.Text(key, ""), fallback); }
  SettingsStore store;
};

// Writes one child element: attributes between Open and Close, the text with the Close.
void AddChildOf(ReplyBody& parent, std::string_view name, const std::string& text,
                const Attributes& attributes = {}) {
  parent.Open(name);
  for (const auto& [key, value] : attributes) parent.Attribute(key, value);
  parent.Close(text);
}

void AddDeviceItems(const Query& q) {
  // May be null, unlike the lists fetched through Attached: the three elements are then sent empty
  // and the query still succeeds.
  TMobileMgr* mobiles = q.context.mobiles;
  const std::string& uid = q.c.Uid();
  AddChildOf(q.reply, "deskid", mobiles ? mobiles->SettingItem2(uid) : "");
  AddChildOf(q.reply, "user", mobiles ? mobiles->SettingItem3(uid) : "");
  AddChildOf(q.reply, "pass", mobiles ? GbkCopy(mobiles->SettingItem4(uid), 1, 255) : "");
}

void AddShopSettings(const Query& q) {
  ShopSettings settings(q.context.program_folder);
  AddChildOf(q.reply, "idle", std::to_string(settings.Number("IdleToBack", 60)));
  // The setting is multiplied by 60 before it is sent, so the default of 15 goes out as 900.
  AddChildOf(q.reply, "billtime", std::to_string(settings.Number("BillTimeOut", 15) * 60));
  // Sent one higher than stored: the default 0 goes out as 1.
  AddChildOf(q.reply, "SelfOrderDish", std::to_string(settings.Number("SelfOrderDish", 0) + 1));
  AddChildOf(q.reply, "showdetailprice", settings.Text("ShowDetailPrice", "YES"));
  AddChildOf(q.reply, "enabledecimalqty", settings.Text("EnableDecimalQty", "NO"));
  AddChildOf(q.reply, "ShopPhoneNum", settings.Text("PadPhone", ""));
  AddChildOf(q.reply, "WeiXinUrl", settings.Text("PadWeiXin", ""));
}

void AnswerShop(const Query& q) {
  AddDeviceItems(q);
  AddShopSettings(q);
  // This file and the two below are optional; one that cannot be read only leaves its elements
  // out.
  if (auto name = shared::ReadTable(q.txt, "酒店名称.TXT"))
    AddChildOf(q.reply, "ShopName", platform::JoinLinesCrlf(*name));
  if (auto queries = shared::ReadTable(q.txt, "查询.TXT")) {
    for (const std::string& text : *queries) {
      shared::TableLine line(text);
      // Positions 1 to 12 become the text, 13 to 22 p1, 23 to 32 p2, and the rest of the line from
      // 33 the url.
      AddChildOf(q.reply, "htmcx", line.Field({1, 12}),
                 {{"p1", line.Field({13, 10})},
                  {"p2", line.Field({23, 10})},
                  {"url", line.Field({33, shared::kToEnd})}});
    }
  }
  if (auto menus = shared::ReadTable(q.txt, "菜谱表.TXT")) {
    for (const std::string& text : *menus) {
      shared::TableLine line(text);
      // The text takes positions 1 to 16 as they stand, which span both the id (1 to 5) and the
      // name (6 to 15) given as attributes.
      AddChildOf(q.reply, "caipu", line.Field({1, 16}),
                 {{"id", line.Field({1, 5})}, {"name", line.Field({6, 10})}});
    }
  }
}

// Links a table name, as handhelds send it, to the function that answers it. `ignore_case` is set
// per name, so "CAIP" is accepted while "ZUOT" is unknown.
struct QueryTable {
  std::string_view name;
  bool ignore_case;
  // false: the answer was taken as it stands (caip.dat)
  std::function<bool(const Query&)> answer;
};

// Adapts an answer function without a result to the table's signature. Only AnswerDishes is listed
// directly, as it alone can report that the reply was replaced.
template <void (*Answer)(const Query&)>
bool Always(const Query& q) {
  Answer(q);
  return true;
}

bool FromLayout(const Query& q, const FileLayout& layout) {
  AnswerFromLayout(q, layout);
  return true;
}

// Built on the first call and never changed afterwards, so the pointers FindQueryTable returns
// stay valid.
const std::vector<QueryTable>& QueryTables() {
  static const std::vector<QueryTable> tables = {
      {"caip", true, AnswerDishes},
      {"zuot", false, Always<AnswerRooms>},
      {"zuotlx", false, [](const Query& q) { return FromLayout(q, kRoomKinds); }},
      {"stCategory", false, Always<AnswerCategories>},
      {"yonghxx", false, [](const Query& q) { return FromLayout(q, kUsers); }},
      {"kehu", false, [](const Query& q) { return FromLayout(q, kCustomers); }},
      {"caipu", true, Always<AnswerShop>},
      {"kouw", false, Always<AnswerRequirements>},
      {"ssdept", false, Always<AnswerFloors>},
      {"stUnits", false, Always<AnswerUnits>},
      {"stBom", false, Always<AnswerSetMeals>},
      {"tuidyy", true, Always<AnswerReasons>},
  };
  return tables;
}

// Compares whole names, so "caip" (dishes) and "caipu" (shop settings) do not get mixed up. Null
// for an unknown name.
const QueryTable* FindQueryTable(std::string_view name) {
  for (const QueryTable& table : QueryTables()) {
    if (table.ignore_case ? shared::EqualsNoCase(name, table.name) : name == table.name) return &table;
  }
  return nullptr;
}

// Appends the request's txt parameter with the time to the log file; a request without one writes
// nothing.
void LogRequestText(const TPDAClient& c, const GatewayContext& context) {
  std::string text = c.Param("txt");
  if (text.empty()) return;
  AppendLog(context.program_folder / "vydebug.log", DateTimeText() + " " + text);
}

}  // namespace

// Answers one query: the first child of the data node names the table by its text and carries the
// menu id as param1. The reply starts with the table name, and the matching answer function adds
// its rows.
void QueryRequest(TPDAClient& c) {
  GatewayContext& context = c.Context();
  XmlNode first = ChildNode(c.DataNode(), 1);
  Query q{c,
          context,
          c.ReplyRows(),
          ChildText(c.DataNode(), 1),
          AttrText(first, "param1"),
          shared::ExchangeFolder(context.program_folder)};
  // Logged before any table is read, so the text is kept even when the query fails.
  LogRequestText(c, context);
  c.SetLogText(Gbk("初始化,") + q.table);
  q.reply.Element("table", q.table);
  const QueryTable* table = FindQueryTable(q.table);
  bool complete = true;
  // Only a missing list becomes an error reply here; a std::runtime_error from the dish table
  // passes on to the caller.
  try {
    // An unknown table counts as complete: the reply then holds just the echoed name.
    complete = table == nullptr || table->answer(q);
  } catch (const NotAttached&) {
    c.SetErrorReply(Gbk("数据未加载:") + q.table);
    return;
  }
  if (!complete) {
    // The ready-made file has answered, so the log text set above is replaced and the completion
    // note is skipped.
    c.SetLogText("=");
    return;
  }
  // Added to the text set above, so a finished "kouw" query logs both the start and the
  // completion.
  c.LogText() += Gbk("同步数据[") + q.table + Gbk("]完成!");
}

}  // namespace gateway
