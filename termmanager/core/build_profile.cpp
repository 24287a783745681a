/*
 * Builds three constant profiles that hold the differences between the builds as data. The first
 * takes the base command and table lists unchanged, while the other two start from copies of them
 * and replace or add rows, so a change to a base row can reach all three. Each order layout must
 * be set before the command list is made, because command 18 takes its widths from it. Every
 * profile is made once, on first use, and then shared read-only by reference.
 */
#include "termmanager/core/build_profile.h"

#include <algorithm>
#include <numeric>

namespace termmanager {
namespace {

using std::chrono::milliseconds;

// The first build's commands. 0-4 and 33 are link statuses, 35 and 85 link commands: names only.
std::vector<CommandEntry> BaseCommands(const OrderLayout& order) {
  // Lookups go by the command value, not by position, so the numbers may have gaps, as between 40,
  // 85 and 254.
  return {
      {0, "应答无信息", {}},
      {1, "上一包接受正常无误码", {}},
      {2, "上一包有误码，请求重", {}},
      {3, "请继续发送上一屏(每屏", {}},
      {4, "请继续发送下一屏(每屏", {}},
      {5, "KJ", {}},
      {6, "KXHZ", {}},
      {7, "LBKX", {2}},
      {8, "THKX", {4}},
      {9, "YDHZ", {}},
      {10, "THYD", {4}},
      {11, "KHKH", {10}},
      {12, "PYKH", {10}},
      {13, "KT", {4, 2, 5}},
      {14, "HT", {7, 7}},
      {15, "BT", {7, 7}},
      {16, "CT", {7}},
      {17, "XGTT", {7, 2, 5}},
      {18, "DC", order.widths},
      {19, "GT", {7, 5}},
      {20, "JC", {7, 5, 4, 14, 4, 4, 1, 12}},
      {21, "TC", {7, 10, 8, 4, 10}},
      {22, "ZZCC", {7}},
      {23, "ZZHC", {7}},
      {24, "CPCC", {7, 5}},
      {25, "CPHC", {7, 5}},
      {26, "ZDCX", {7}},
      {27, "DYJZ", {7, 10, 10}},
      {28, "DX", {3, 100}},
      {29, "DL", {10, 4, 8}},
      {30, "XGMM", {8, 8}},
      {31, "ZLQR", {7, 5, 10, 8}},
      {32, "CPYQ", {7, 10, 12}},
      {33, "FLASH错误无法写入", {}},
      {34, "KHYQ", {7, 12}},
      {35, "通知下载数据的点菜机", {}},
      {36, "DYDC", {7}},
      {37, "ZKMD", {7, 10, 10}},
      {38, "NOFu", {}},
      {39, "CLCC", {7, 8}},
      {40, "ZSCP", {7, 10, 5}},
      {85, "测试", {}},
      {254, "", {}},
  };
}

// The later builds' changes. `hook` 1 appends a field of 7 bytes, 2 appends fields of 7 and 8: the second
// build's hooks add nothing, the third build's add the fields.
struct LaterCommand {
  int command;
  std::string_view second_code;
  std::string_view third_code;
  std::vector<int> widths;
  int hook;
};

const std::vector<LaterCommand>& LaterCommands() {
  static const std::vector<LaterCommand> table = {
      {6, "KXHZ", "KXHZ", {}, 1},
      {7, "LBKX", "LBKX", {2}, 1},
      {8, "THKX", "THKX", {4}, 1},
      {9, "YDHZ", "YDHZ", {}, 1},
      {10, "THYD", "THYD", {4}, 1},
      {11, "KHKH", "KHKH", {10}, 1},
      {12, "YDDD", "YDDD", {1, 7}, 2},
      {13, "KT", "KT", {4, 2, 5}, 2},
      {14, "HT", "HT", {7, 7}, 2},
      {15, "BT", "BT", {7, 7}, 2},
      {16, "CT", "CT", {7}, 2},
      {17, "XGTT", "XGTT", {7, 2, 5}, 2},
      {19, "GT", "GT", {7, 5}, 1},
      {20, "JC", "LSC", {7, 5, 4, 14, 4, 4, 1, 12}, 0},
      {21, "TC", "TC", {7, 10, 8, 4, 10}, 2},
      {22, "ZZCC", "ZZCC", {7}, 1},
      {23, "ZZHC", "ZZHC", {7, 7}, 0},
      {24, "CPCC", "CPCC", {7, 5}, 1},
      {25, "CPHC", "CPHC", {7, 5, 7}, 0},
      {26, "ZDCX", "ZDCX", {7}, 1},
      {27, "JZ", "JZ", {7, 10, 10}, 0},
      {30, "XGMM", "XGMM", {8, 8}, 1},
      {31, "ZLQR", "ZLQR", {7, 5, 10, 8}, 2},
      {32, "ZC", "ZC", {7, 10, 8, 4}, 2},
      {34, "KHYQ", "KHYQ", {7, 12, 7}, 0},
      {36, "DYDC", "DJZD", {7}, 1},
      {37, "ZKMD", "ZKMD", {7, 7}, 0},
      {38, "DXFD", "DXFD", {7}, 1},
      {39, "CLCC", "CLCC", {7, 10}, 1},
      {40, "GQLB", "GQLB", {}, 1},
  };
  return table;
}

// Overlays the table above on a copy of the base list. Commands without a row there, such as 18
// and 28, keep their base entry, and the order of the list stays the same.
std::vector<CommandEntry> LaterBuildCommands(const OrderLayout& order, bool third) {
  std::vector<CommandEntry> commands = BaseCommands(order);
  for (const LaterCommand& later : LaterCommands()) {
    // Each command number in LaterCommands also stands in BaseCommands, so the search succeeds and
    // `it` can be written through below. A new later row needs a base row with the same number.
    auto it = std::find_if(commands.begin(), commands.end(),
                           [&](const CommandEntry& e) { return e.command == later.command; });
    CommandEntry entry{later.command, third ? later.third_code : later.second_code, later.widths};
    // The third build's LSC carries the two extra fields as part of its own layout.
    if (third && later.command == 20) entry.widths.insert(entry.widths.end(), {7, 8});
    // Command 13 has hook 2, so its {4, 2, 5} becomes {4, 2, 5, 7, 8} in the third build and stays
    // as it is in the second. Row 20 has hook 0, which keeps its two extra fields from being added
    // twice.
    if (third && later.hook == 1) entry.widths.push_back(7);
    if (third && later.hook == 2) entry.widths.insert(entry.widths.end(), {7, 8});
    *it = entry;
  }
  return commands;
}

std::vector<DownloadTable> BaseTables() {
  // Tables 6 and 8 have no check box of their own (tag 0, no caption). They are selected through
  // `also` of tables 5 and 7, so these numbers must change together.
  return {
      {2, "菜品", 100, 502, true, "菜品", 0},         {3, "菜品类别", 12, 503, true, "菜品类别", 0},
      {4, "包房名称", 14, 504, true, "包房名称", 0},  {5, "菜品套餐", 22, 505, true, "菜品套餐", 6},
      {6, "菜品套餐内容", 29, 0, true, "", 0},        {7, "推荐菜品", 22, 507, true, "推荐菜品", 8},
      {8, "推荐菜品内容", 29, 0, true, "", 0},        {9, "客户要求", 23, 509, true, "客户要求", 0},
      {10, "退菜理由", 22, 510, true, "退菜理由", 0}, {11, "短信息", 22, 511, true, "短信息编码", 0},
  };
}

std::vector<DownloadTable> LaterTables() {
  // Table 6 has records of 32 bytes here instead of 29, and table 12 is appended, so it is sent
  // last.
  std::vector<DownloadTable> tables = BaseTables();
  for (DownloadTable& t : tables)
    if (t.index == 6) t.width = 32;
  tables.push_back({12, "新改菜品", 100, 512, false, "新改菜品", 0, true});
  return tables;
}

BuildProfile MakeBasilon() {
  BuildProfile p;
  p.program = "Basilon";
  p.order = {{6, 7, 5, 4, 12, 2, 1, 2, 3}, 47, false};
  p.commands = BaseCommands(p.order);
  p.tables = BaseTables();
  // Rows for a single table must stand before the rows with table 0, which would otherwise match
  // first. The two table 0 rows, one for each value of first_record, catch all other tables.
  p.pauses = {
      {2, true, milliseconds(10000), milliseconds(10000)}, {6, true, milliseconds(1500), milliseconds(1500)},
      {8, true, milliseconds(1500), milliseconds(1500)},   {9, true, milliseconds(2000), milliseconds(2000)},
      {0, true, milliseconds(500), milliseconds(500)},     {2, false, milliseconds(200), milliseconds(200)},
      {0, false, milliseconds(100), milliseconds(100)},
  };
  return p;
}

// `program` is kept as a view, so its text must outlive the profile; both callers pass string
// literals.
BuildProfile MakeLater(std::string_view program, bool third) {
  BuildProfile p;
  p.program = program;
  // The widths add up to 40 bytes a record, against 42 in the first build. Only the second build
  // trims its lines.
  p.order = {{7, 5, 4, 12, 2, 1, 3, 4, 2}, 37, !third};
  p.commands = LaterBuildCommands(p.order, third);
  p.tables = LaterTables();
  p.pauses = {
      {2, true, milliseconds(10000), milliseconds(10000)}, {6, true, milliseconds(1500), milliseconds(1500)},
      {8, true, milliseconds(1500), milliseconds(1500)},   {9, true, milliseconds(2000), milliseconds(2000)},
      {0, true, milliseconds(1000), milliseconds(500)},    {2, false, milliseconds(250), milliseconds(200)},
      {12, false, milliseconds(1000), milliseconds(500)},  {0, false, milliseconds(100), milliseconds(100)},
  };
  p.search_time = std::chrono::seconds(25);
  p.record_tries = 30;
  p.answers_show = true;
  p.hands_over_owner = true;
  return p;
}

}  // namespace

std::size_t OrderLayout::RecordWidth() const {
  return static_cast<std::size_t>(std::accumulate(widths.begin(), widths.end(), 0));
}

const CommandEntry* BuildProfile::Find(int command) const {
  auto it = std::find_if(commands.begin(), commands.end(),
                         [command](const CommandEntry& e) { return e.command == command; });
  return it == commands.end() ? nullptr : &*it;
}

const DownloadTable* BuildProfile::Table(int index) const {
  auto it = std::find_if(tables.begin(), tables.end(),
                         [index](const DownloadTable& t) { return t.index == index; });
  return it == tables.end() ? nullptr : &*it;
}

// With a later profile, table 12 and record 5 match {12, false}, giving 1000 and 500 ms; with the
// first profile the same call falls to {0, false} and 100 ms for both. Any record number up to 1
// counts as first.
const RecordPause& BuildProfile::PauseFor(int table, int record) const {
  const bool first = record <= 1;
  for (const RecordPause& rule : pauses)
    if (rule.first_record == first && (rule.table == 0 || rule.table == table)) return rule;
  // The table 0 rows of the profiles above keep this from being reached. Any other profile needs
  // at least one rule here.
  return pauses.back();
}

const BuildProfile& BasilonProfile() {
  static const BuildProfile profile = MakeBasilon();
  return profile;
}

const BuildProfile& CorvellaProfile() {
  static const BuildProfile profile = MakeLater("Corvella", false);
  return profile;
}

const BuildProfile& DunmereProfile() {
  static const BuildProfile profile = MakeLater("Dunmere", true);
  return profile;
}

const BuildProfile& ProfileFor(std::string_view program) {
  if (program == "Corvella") return CorvellaProfile();
  if (program == "Dunmere") return DunmereProfile();
  return BasilonProfile();
}

}  // namespace termmanager
