#include "shared/table_file.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace shared {
namespace {

TEST(DishLayoutTest, AFullWidthLinePinsEveryColumnsEdges) {
  // Every column filled to its last byte, so a column one byte off reads a neighbour's byte.
  const std::string name = Utf8ToGbk("鱼香肉丝宫保鸡丁麻婆");  // ten characters: all 20 bytes
  const std::string fields[] = {
      "12345",
      "67",
      name,
      "123456.50",
      Utf8ToGbk("斤两"),
      Utf8ToGbk("份碗"),
      "7",
      "101102103104105106107108109110111112113114115",
      "QUICKCODE1",
      std::string(60, ',').replace(0, 7, "1.5,2.5"),
      "P00000000001",
  };
  static_assert(std::size(fields) == dish::kColumns.size());
  std::string line;
  for (const std::string& field : fields) line += field;
  ASSERT_EQ(line.size(), static_cast<std::size_t>(dish::kLineBytes));

  const TableLine table_line(line);
  for (std::size_t i = 0; i < dish::kColumns.size(); ++i) {
    const Column column = dish::kColumns[i];
    ASSERT_EQ(fields[i].size(), static_cast<std::size_t>(column.width)) << "column " << i;
    EXPECT_EQ(table_line.Raw(column), fields[i]) << "column " << i << " at " << column.from;
  }
  EXPECT_EQ(line[33], '.');  // the price's point in column 34
  EXPECT_EQ(table_line.Field(dish::kBothUnits), Utf8ToGbk("斤两份碗"));
  EXPECT_EQ(table_line.Raw({1, dish::kBaseBytes}), line.substr(0, 100));  // up to the quick code
  EXPECT_EQ(dish::kMaxMethodIds, 15);
}

TEST(TableLineTest, ColumnsNeverSplitACharacterAndStayInsideTheLine) {
  const std::string line = "AB" + Utf8ToGbk("鱼香") + "  C";  // bytes: A B [3 4] [5 6] blank blank C
  const TableLine t(line);
  const struct {
    Column column;
    std::string raw;
  } cases[] = {
      {{1, 2}, "AB"},
      {{1, 3}, "AB"},             // the pair at 3-4 straddles the end: left out
      {{4, 3}, Utf8ToGbk("香")},  // starts on a trail byte: that pair is left out
      {{4, 2}, ""},
      {{3, 4}, Utf8ToGbk("鱼香")},
      {{7, kToEnd}, "  C"},
      {{9, 5}, "C"},
      {{10, 1}, ""},
      {{0, 3}, ""},
      {{1, 0}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(t.Raw(c.column), c.raw) << c.column.from << "+" << c.column.width;
  EXPECT_EQ(t.Field({7, 3}), "C");
  EXPECT_EQ(IntOr(" +12 ", 0), 12);
  EXPECT_EQ(IntOr("1x", -1), -1);
  EXPECT_TRUE(IsBlank(" \t\r"));
}

TEST(TableFileTest, ReadFromBytesOrFromTheExchangeFolderInAnyCase) {
  EXPECT_EQ(ParseTable("a\r\nb\nc\r"), (std::vector<std::string>{"a", "b", "c"}));
  testsupport::TempFolder temp("table_file");
  ASSERT_TRUE(platform::WriteFileAtomic(temp.path() / "UNITS.txt", "01\r\n02\r\n"));
  EXPECT_EQ(ReadTable(temp.path(), "units.TXT"), (std::vector<std::string>{"01", "02"}));
  EXPECT_TRUE(TableExists(temp.path(), "Units.Txt"));
  EXPECT_FALSE(ReadTable(temp.path(), std::string(dish::kTableFile)));
  EXPECT_FALSE(TableExists(temp.path(), "missing.TXT"));
}

}  // namespace
}  // namespace shared
