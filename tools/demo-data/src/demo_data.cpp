/*
 * Turns a built-in menu and restaurant layout into text tables of fixed byte columns. Tables()
 * gathers each table as file name, column widths and UTF-8 rows, with the dishes taken from
 * kDishes by DishTable. WriteDemoRestaurant passes each row through Line, which converts it to GBK
 * and pads it, and writes one file per table; DemoTableFiles lists the names from the same source,
 * so the two cannot drift apart.
 */
#include "demo_data/demo_data.h"

#include <system_error>

#include "platform/files.h"
#include "shared/currency.h"
#include "shared/gbk.h"
#include "shared/table_file.h"

namespace demo_data {

namespace {

namespace fs = std::filesystem;

// The width counts GBK bytes, so a column of 10 holds five Chinese characters.
struct Column {
  std::size_t width;   // 0: the text as it is, unpadded
  bool right = false;  // numbers are right-aligned
};

// One table file: its columns and its rows of UTF-8 fields, one field per column.
struct Table {
  const char* file;
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
};

struct Dish {
  const char* code;
  const char* category;
  const char* name;
  const char* price;
  const char* unit;
  // Values add up: 5 for 03002 is variable quantity (1) plus several ways of cooking (4).
  int flags;            // 1 variable quantity, 2 variable price, 4 several ways of cooking, 8 custom
  // Packed without separators: 101102103 means 101, 102 and 103, each a row of 客户要求表.TXT below.
  // Filled exactly in the entries that have flag 4.
  const char* methods;  // requirement codes of 3 bytes each
  const char* quick;
  // Where given, it has one entry per code in methods: 鲈鱼 has 0,5,8 beside 301, 302 and 303.
  const char* method_prices;
};

// Each code starts with its category, as in 01001 under 01, and the categories are those of
// 菜品类别表.TXT. The set contents and the extra units in Tables() refer to these codes, so a changed
// or dropped code has to be followed up there.
const Dish kDishes[] = {
    {"01001", "01", "拍黄瓜", "12", "份", 0, "", "PHG", ""},
    {"01002", "01", "夫妻肺片", "38", "份", 0, "", "FQFP", ""},
    {"01003", "01", "凉拌木耳", "18", "份", 0, "", "LBME", ""},
    {"01004", "01", "口水鸡", "36", "份", 4, "101102103", "KSJ", ""},
    {"01005", "01", "皮蛋豆腐", "16", "份", 0, "", "PDDF", ""},
    {"02001", "02", "宫保鸡丁", "42", "份", 4, "101102103104", "GBJD", ""},
    {"02002", "02", "鱼香肉丝", "36", "份", 4, "101102103", "YXRS", ""},
    {"02003", "02", "麻婆豆腐", "22", "份", 0, "", "MPDF", ""},
    {"02004", "02", "回锅肉", "38", "份", 0, "", "HGR", ""},
    {"02005", "02", "红烧肉", "58", "份", 0, "", "HSR", ""},
    {"02006", "02", "干煸四季豆", "28", "份", 4, "201202", "GBSJD", ""},
    {"02007", "02", "水煮牛肉", "68", "份", 4, "101102103104", "SZNR", ""},
    {"02008", "02", "糖醋里脊", "46", "份", 0, "", "TCLJ", ""},
    {"02009", "02", "清炒时蔬", "18", "份", 4, "201202203", "QCSS", ""},
    {"02010", "02", "厨师推荐", "0", "份", 8, "", "CSTJ", ""},
    {"03001", "03", "鲈鱼", "88", "条", 4, "301302303", "LY", "0,5,8"},
    {"03002", "03", "基围虾", "128", "斤", 5, "301304", "JWX", "0,0"},
    {"03003", "03", "多宝鱼", "0", "斤", 3, "", "DBY", ""},
    {"03004", "03", "蒜蓉粉丝扇贝", "12", "只", 0, "", "SRFSSB", ""},
    {"03005", "03", "椒盐皮皮虾", "98", "份", 0, "", "JYPPX", ""},
    {"03006", "03", "大闸蟹", "68", "只", 2, "", "DZX", ""},
    {"04001", "04", "西红柿蛋汤", "18", "份", 0, "", "XHSDT", ""},
    {"04002", "04", "酸辣汤", "22", "份", 4, "101102103", "SLT", ""},
    {"04003", "04", "老鸭汤", "68", "锅", 0, "", "LYT", ""},
    {"04004", "04", "玉米排骨汤", "48", "份", 0, "", "YMPGT", ""},
    {"05001", "05", "米饭", "2", "碗", 0, "", "MF", ""},
    {"05002", "05", "扬州炒饭", "22", "份", 0, "", "YZCF", ""},
    {"05003", "05", "手工水饺", "28", "份", 0, "", "SGSJ", ""},
    {"05004", "05", "葱油饼", "12", "份", 0, "", "CYB", ""},
    {"05005", "05", "担担面", "16", "碗", 4, "101102103", "DDM", ""},
    {"06001", "06", "青岛啤酒", "10", "瓶", 0, "", "QDPJ", ""},
    {"06002", "06", "可乐", "6", "听", 0, "", "KL", ""},
    {"06003", "06", "鲜榨橙汁", "28", "扎", 0, "", "XZCZ", ""},
    {"06004", "06", "干红葡萄酒", "198", "瓶", 0, "", "GHPTJ", ""},
    {"06005", "06", "矿泉水", "3", "瓶", 0, "", "KQS", ""},
    {"06006", "06", "酸梅汤", "0.5", "杯", 1, "", "SMT", ""},
    {"07001", "07", "商务套餐", "88", "份", 0, "", "SWTC", ""},
    {"07002", "07", "家庭套餐", "268", "份", 0, "", "JTTC", ""},
    {"07003", "07", "自选套餐", "128", "份", 0, "", "ZXTC", ""},
};

// The base dish layout: code, category, name, price (two decimals, point in column 34), unit, second unit,
// flag digit, method ids, quick code, method prices, PID (blank: the dish code).
std::vector<Column> DishColumns() {
  // Widths come from the shared layout, so the written file follows a change to it. Price is the
  // one right-aligned column, recognised by its start position.
  std::vector<Column> columns;
  for (const shared::Column& column : shared::dish::kColumns)
    columns.push_back({static_cast<std::size_t>(column.width), column.from == shared::dish::kPrice.from});
  return columns;
}

// Gives whole and short prices the two decimals of the column: 12 becomes 12.00 and 0.5 becomes
// 0.50.
std::string PriceText(const char* price) {
  return shared::Currency::ParseOr(price).ToFixed(2);
}

Table DishTable() {
  Table table{shared::dish::kTableFile.data(), DishColumns(), {}};
  for (const Dish& d : kDishes) {
    // The order has to follow shared::dish::kColumns, since Line pairs fields and columns by
    // position alone. The same unit fills both unit columns, and the last field leaves PID blank.
    table.rows.push_back({d.code, d.category, d.name, PriceText(d.price), d.unit, d.unit,
                          std::to_string(d.flags), d.methods, d.quick, d.method_prices, ""});
  }
  return table;
}

std::vector<Table> Tables() {
  // Rows refer to one another by code across the tables. Prices in 菜品套餐内容表.TXT repeat those of
  // kDishes (02001 is 42.00 in both) and need changing together. In set 03 the first row of a
  // group carries its choice count, so group A is one dish out of three. Room codes begin with
  // their floor, as 0201 on floor 02, and requirement codes with their category's digit, as 301 in
  // 03.
  return {
      DishTable(),
      {"菜品类别大类表.TXT",
       {{2}, {10}},
       {{"01", "菜品"}, {"02", "主食"}, {"03", "酒水饮料"}, {"04", "套餐"}}},
      {"菜品类别表.TXT",
       {{2}, {10}, {2}},
       {{"01", "凉菜", "01"},
        {"02", "热菜", "01"},
        {"03", "海鲜", "01"},
        {"04", "汤羹", "01"},
        {"05", "主食", "02"},
        {"06", "酒水", "03"},
        {"07", "套餐", "04"}}},
      // Code, name, kind (M: the guest chooses within groups).
      {"菜品套餐表.TXT",
       {{2}, {20}, {2}},
       {{"01", "商务套餐", ""}, {"02", "家庭套餐", ""}, {"03", "自选套餐", "M"}}},
      // Set code, dish code, quantity, price, unit, (blank), group, choice count.
      {"菜品套餐内容表.TXT",
       {{2}, {5}, {9, true}, {9, true}, {4}, {1}, {2}, {4, true}},
       {{"01", "02001", "1", "42.00", "份", "", "", ""},
        {"01", "02003", "1", "22.00", "份", "", "", ""},
        {"01", "04001", "1", "18.00", "份", "", "", ""},
        {"01", "05001", "2", "2.00", "碗", "", "", ""},
        {"02", "01001", "1", "12.00", "份", "", "", ""},
        {"02", "02005", "1", "58.00", "份", "", "", ""},
        {"02", "03001", "1", "88.00", "条", "", "", ""},
        {"02", "04003", "1", "68.00", "锅", "", "", ""},
        {"02", "05001", "4", "2.00", "碗", "", "", ""},
        {"03", "02001", "1", "42.00", "份", "", "A", "1"},
        {"03", "02002", "1", "36.00", "份", "", "A", ""},
        {"03", "02004", "1", "38.00", "份", "", "A", ""},
        {"03", "04001", "1", "18.00", "份", "", "B", "1"},
        {"03", "04002", "1", "22.00", "份", "", "B", ""},
        {"03", "05001", "1", "2.00", "", "", "", ""}}},
      {"客户要求类别表.TXT", {{2}, {16}}, {{"01", "口味"}, {"02", "做法要求"}, {"03", "烹饪方式"}}},
      // Code, name, (unused), category, (blank), number.
      {"客户要求表.TXT",
       {{3}, {16}, {4}, {2}, {2}, {2, true}},
       {{"101", "不辣", "", "01", "", "1"},
        {"102", "微辣", "", "01", "", "2"},
        {"103", "中辣", "", "01", "", "3"},
        {"104", "特辣", "", "01", "", "4"},
        {"201", "少盐", "", "02", "", "1"},
        {"202", "少油", "", "02", "", "2"},
        {"203", "不要葱", "", "02", "", "3"},
        {"204", "不要香菜", "", "02", "", "4"},
        {"301", "清蒸", "", "03", "", "1"},
        {"302", "红烧", "", "03", "", "2"},
        {"303", "椒盐", "", "03", "", "3"},
        {"304", "白灼", "", "03", "", "4"}}},
      {"退菜理由表.TXT",
       {{2}, {20}, {2}},
       {{"01", "客人不要了", ""},
        {"02", "上菜太慢", ""},
        {"03", "菜品质量问题", ""},
        {"04", "点错菜", ""},
        {"05", "已估清", ""},
        {"06", "口味不合适", ""}}},
      {"楼层表.TXT", {{2}, {10}}, {{"01", "一楼大厅"}, {"02", "二楼包房"}, {"03", "三楼宴会"}}},
      // Code, name, floor, (blank), seats.
      {"包房名称表.TXT",
       {{4}, {20}, {2}, {2}, {4, true}},
       {{"0101", "大厅01", "01", "", "4"},
        {"0102", "大厅02", "01", "", "4"},
        {"0103", "大厅03", "01", "", "4"},
        {"0104", "大厅04", "01", "", "6"},
        {"0105", "大厅05", "01", "", "6"},
        {"0106", "大厅06", "01", "", "8"},
        {"0201", "牡丹厅", "02", "", "10"},
        {"0202", "芙蓉厅", "02", "", "10"},
        {"0203", "梅花厅", "02", "", "12"},
        {"0204", "兰花厅", "02", "", "12"},
        {"0301", "宴会厅", "03", "", "30"}}},
      // Dish code, unit, price, PID.
      {"多单位.TXT",
       {{5}, {8}, {9, true}, {12}},
       {{"03002", "两", "13.00", ""}, {"06001", "打", "110.00", ""}}},
      {"酒店名称.TXT", {{0}}, {{"悦来轩酒家"}}},
  };
}

// Builds one row without a line end. In 菜品类别表.TXT the fields 01, 凉菜 and 01 become 2 + 10 + 2 = 14
// bytes, the name taking 4 of its 10 and padding the other 6.
std::string Line(const std::vector<Column>& columns, const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Converted before padding, because these Chinese characters have three bytes each in UTF-8
    // but two in GBK, and the widths count GBK. A missing field is treated as empty, so a short
    // row keeps its columns in place.
    const std::string gbk = shared::Utf8ToGbk(i < fields.size() ? fields[i] : "");
    if (columns[i].width == 0) {
      // No padding is added, so the hotel name stands alone on its line.
      line += gbk;
      continue;
    }
    line += columns[i].right ? shared::GbkPadLeft(gbk, columns[i].width)
                             : shared::GbkPadRight(gbk, columns[i].width);
  }
  return line;
}

}  // namespace

bool WriteDemoRestaurant(const fs::path& folder, std::string* error) {
  std::error_code ec;
  // ec is not looked at: a folder that could not be made shows up as a failed write below.
  fs::create_directories(folder, ec);
  for (const Table& table : Tables()) {
    std::vector<std::string> lines;
    for (const auto& row : table.rows) lines.push_back(Line(table.columns, row));
    // The first failure ends the run; tables written before it stay on disk.
    if (!platform::WriteFileAtomic(platform::ResolveNoCase(folder, table.file),
                                   platform::JoinLinesCrlf(lines))) {
      if (error) *error = "cannot write " + (folder / table.file).string();
      return false;
    }
  }
  return true;
}

std::vector<std::string> DemoTableFiles() {
  std::vector<std::string> names;
  for (const Table& table : Tables()) names.emplace_back(table.file);
  return names;
}

}  // namespace demo_data
