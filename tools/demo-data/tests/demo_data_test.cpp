/*
 * Generates the demo restaurant's tables once and checks them as a reader of fixed-width GBK files
 * would. The fixture writes them into a temporary folder, Lines loads one table and Cols cuts a
 * trimmed column range out of a line. The tests then follow references between tables: dishes to
 * categories and methods, set meals to dishes, rooms to floors. No test changes the files, so the
 * tests can run in any order.
 */
#include "demo_data/demo_data.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/files.h"
#include "shared/currency.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace demo_data {
namespace {

namespace fs = std::filesystem;

class DemoDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per process: ctest runs the tests of this suite side by side.
    folder_ = new testsupport::TempFolder("demo_data_test");
    ASSERT_TRUE(WriteDemoRestaurant(folder_->path() / "TXT"));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // The table's lines, GBK.
  static std::vector<std::string> Lines(const char* utf8_name) {
    const auto bytes = platform::ReadWholeFile(folder_->path() / "TXT" / utf8_name);
    // A missing table is recorded as a failure here, yet an empty list is returned, so the calling
    // test goes on and may report more.
    EXPECT_TRUE(bytes) << utf8_name;
    if (bytes) {
      EXPECT_TRUE(bytes->ends_with("\r\n")) << utf8_name;
    }
    return bytes ? platform::SplitLines(*bytes) : std::vector<std::string>{};
  }
  // Columns `from`-`to` (1-based, inclusive), trimmed.
  static std::string Cols(const std::string& line, std::size_t from, std::size_t to) {
    // Turns inclusive 1-based columns into a 0-based start and a length: columns 28 to 36 become
    // start 27, length 9.
    return std::string(shared::TrimBytes(shared::GbkSubstr(line, from - 1, to - from + 1)));
  }
  static testsupport::TempFolder* folder_;
};

testsupport::TempFolder* DemoDataTest::folder_ = nullptr;

TEST_F(DemoDataTest, EveryTableIsWritten) {
  for (const std::string& name : DemoTableFiles())
    EXPECT_TRUE(fs::exists(folder_->path() / "TXT" / name)) << name;
  EXPECT_EQ(shared::GbkToUtf8(Lines("酒店名称.TXT").at(0)), "悦来轩酒家");
}

TEST_F(DemoDataTest, DishesFollowTheBaseLayout) {
  const auto dishes = Lines("菜品表.TXT");
  ASSERT_GE(dishes.size(), 30u);
  std::set<std::string> categories;
  for (const auto& line : Lines("菜品类别表.TXT")) categories.insert(Cols(line, 1, 2));
  std::set<std::string> methods;
  for (const auto& line : Lines("客户要求表.TXT")) methods.insert(Cols(line, 1, 3));
  for (const std::string& line : dishes) {
    // An ASSERT, since the fixed index 33 further down needs a line of full length.
    ASSERT_EQ(line.size(), 172u) << shared::GbkToUtf8(line);
    EXPECT_EQ(Cols(line, 1, 5).size(), 5u);
    EXPECT_TRUE(categories.count(Cols(line, 6, 7))) << shared::GbkToUtf8(line);
    EXPECT_FALSE(Cols(line, 8, 27).empty());
    // Column 34 is index 33. With the price in columns 28 to 36, that leaves six columns before
    // the point and two for decimals.
    EXPECT_EQ(line[33], '.') << "the price's point stands in column 34: " << shared::GbkToUtf8(line);
    EXPECT_TRUE(shared::Currency::Parse(Cols(line, 28, 36)));
    const std::string ids = Cols(line, 46, 90);
    // Method ids stand packed without separators, three bytes each, so the 45 columns hold up to
    // 15. "001002" is checked as "001" and "002"; an empty field passes and skips the loop.
    ASSERT_EQ(ids.size() % 3, 0u);
    for (std::size_t i = 0; i < ids.size(); i += 3) EXPECT_TRUE(methods.count(ids.substr(i, 3))) << ids;
  }
}

TEST_F(DemoDataTest, SetMealsReferToKnownDishes) {
  std::set<std::string> codes, names;
  for (const auto& line : Lines("菜品表.TXT")) {
    codes.insert(Cols(line, 1, 5));
    names.insert(Cols(line, 8, 27));
  }
  std::set<std::string> sets;
  for (const auto& line : Lines("菜品套餐表.TXT")) {
    sets.insert(line.substr(0, 2));
    // The set meal table is matched by dish name, whereas the contents table below is matched by
    // the five-character dish code.
    EXPECT_TRUE(names.count(Cols(line, 3, 22))) << "a set meal is a dish of the dish table";
  }
  for (const auto& line : Lines("菜品套餐内容表.TXT")) {
    EXPECT_TRUE(sets.count(line.substr(0, 2)));
    EXPECT_TRUE(codes.count(Cols(line, 3, 7)));
  }
}

TEST_F(DemoDataTest, RoomsSitOnKnownFloors) {
  std::set<std::string> floors;
  for (const auto& line : Lines("楼层表.TXT")) floors.insert(Cols(line, 1, 2));
  const auto rooms = Lines("包房名称表.TXT");
  // Without this an empty room table would pass, as the loop would check nothing.
  ASSERT_FALSE(rooms.empty());
  for (const auto& line : rooms) EXPECT_TRUE(floors.count(Cols(line, 25, 26))) << shared::GbkToUtf8(line);
  EXPECT_FALSE(Lines("退菜理由表.TXT").empty());
}

}  // namespace
}  // namespace demo_data
