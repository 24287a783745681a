/*
 * Checks how the lookup, category and set meal lists are read from fixed-column GBK tables. Each
 * test writes its tables into a temporary folder, builds the lists from there and reads the items
 * back. The set meal tests build the dish list first and hand it to the set list, which changes
 * it: loading sets marks dishes and adds missing ones. The last test goes through the shared
 * context to see that these marks survive a rebuild.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/tests/menu_fixture.h"

namespace gateway {
namespace {

using testing::Columns;
using testing::DishLine;
using testing::G;
using testing::TempFolder;

// Gives "code>parent" in list order, so one comparison covers the order and the parents. An entry
// that is its own parent stands at the top level.
std::vector<std::string> Codes(const TCategoryList& list) {
  std::vector<std::string> codes;
  for (int i = 0; i < list.Count(); ++i) codes.push_back(list.Items(i).Code + ">" + list.Items(i).ParentCode);
  return codes;
}

TEST(LookupListTest, FloorsDefaultToTheRestaurant) {
  TempFolder folder;
  TDeptList depts(folder.txt());
  // Without a floor table the list is not empty but holds one default floor.
  ASSERT_EQ(depts.Count(), 1);
  EXPECT_EQ(depts.Items(0).Code, "01");
  EXPECT_EQ(depts.Items(0).Name, G("餐厅"));
  folder.Table("楼层表.TXT", {Columns({{1, "02"}, {3, "二楼"}})});
  depts.Reload();
  // The default floor is dropped once the table has a line: the count stays 1, but 01 is gone.
  ASSERT_EQ(depts.Count(), 1);
  EXPECT_EQ(depts.Find("02"), 0);
  EXPECT_EQ(depts.Find("01"), -1);
}

TEST(LookupListTest, RoomsReasonsAndUnits) {
  TempFolder folder;
  // A01 leaves the floor columns from 25 blank and gets floor 01; B01 names floor 02 itself.
  folder.Table("包房名称表.TXT", {Columns({{1, "A01"}, {5, "牡丹厅"}, {29, "8"}}),
                                  Columns({{1, "B01"}, {5, "大厅"}, {25, "02"}})});
  folder.Table("退菜理由表.TXT", {Columns({{1, "1"}, {3, "太咸"}, {23, "x"}})});
  folder.Table("多单位.TXT", {Columns({{1, "00012"}, {6, "大份"}, {14, "30.00"}}),
                              Columns({{1, "00013"}, {6, "小份"}, {14, "9"}, {23, "P13"}})});
  TZuotList zuots(folder.txt());
  ASSERT_EQ(zuots.Count(), 2);
  EXPECT_EQ(zuots.Items(0).FloorCode, "01");
  EXPECT_EQ(zuots.Items(0).Extra, "8");
  EXPECT_EQ(zuots.Items(1).FloorCode, "02");
  zuots.SetState(zuots.Items(1), "1");
  zuots.ClearStates();
  EXPECT_EQ(zuots.Items(1).State, "");
  TCanbList canbs(folder.txt());
  EXPECT_EQ(canbs.Find("1 "), 0);  // the code is kept untrimmed
  EXPECT_EQ(canbs.Items(0).Reason, G("太咸"));
  TUnitList units(folder.txt());
  // Code and unit must both match, and a miss gives the text "-1". 小份 exists for 00013 but not for
  // 00012. The value from column 23, P13, works as a key too.
  EXPECT_EQ(units.PriceOf("00012", G("大份")), "30.00");
  EXPECT_EQ(units.PriceOf("00012", G("小份")), "-1");
  EXPECT_EQ(units.PriceOf("P13", G("小份")), "9");
  TempFolder empty;
  EXPECT_EQ(TUnitList(empty.txt()).Count(), 0);
}

TEST(CategoryListTest, GroupsWithTheirCategories) {
  TempFolder folder;
  folder.Table("菜品类别大类表.TXT", {Columns({{1, "01"}, {3, "热菜"}}), Columns({{1, "02"}, {3, "酒水"}})});
  folder.Table("菜品类别表.TXT",
               {Columns({{1, "11"}, {3, "川菜"}, {13, "01"}}), Columns({{1, "12"}, {3, "粤菜"}, {13, "01"}}),
                Columns({{1, "13"}, {3, "凉菜"}})});
  TCategoryList categories(folder.txt());
  // Groups get 99 in front and categories 09. Group 01 becomes 9901, followed by its categories
  // 0911 and 0912. Group 02 has no categories and is listed as one itself, 0902. Category 13 names
  // no group, so it comes last as its own parent.
  EXPECT_THAT(Codes(categories),
              ::testing::ElementsAre("9901>9901", "0911>9901", "0912>9901", "0902>0902", "0913>0913"));
  EXPECT_EQ(categories.Items(0).Name, G("热菜"));
}

TEST(CategoryListTest, WithoutGroupsAParentMustComeFirst) {
  TempFolder folder;
  folder.Table("菜品类别表.TXT",
               {Columns({{1, "12"}, {3, "粤菜"}, {13, "11"}}), Columns({{1, "11"}, {3, "热菜"}}),
                Columns({{1, "13"}, {3, "川菜"}, {13, "11"}})});
  TCategoryList categories(folder.txt());
  // 12 names 11 before 11 has been read, so it stays its own parent. 13 comes after 11 and is
  // placed under 0911.
  EXPECT_THAT(Codes(categories), ::testing::ElementsAre("0912>0912", "0911>0911", "0913>0911"));
}

TEST(CategoryListTest, MenuCategoriesReplaceOnlyWhenTheFileExists) {
  TempFolder folder;
  folder.Table("菜品类别表.TXT", {Columns({{1, "11"}, {3, "热菜"}})});
  folder.Table("类别菜谱1.TXT", {Columns({{1, "0921"}, {5, "午市"}, {15, "9902"}})});
  TCategoryList categories(folder.txt());
  categories.LoadMenuCategories("类别菜谱9.TXT");
  EXPECT_THAT(Codes(categories), ::testing::ElementsAre("0911>0911"));
  // This path leads to a table that exists, so the unchanged list shows that a name with folder
  // parts is refused, not merely missing.
  categories.LoadMenuCategories("../txt/类别菜谱1.TXT");
  EXPECT_THAT(Codes(categories), ::testing::ElementsAre("0911>0911"));
  // The whole list is replaced, and the codes are taken from the file as they stand, without a
  // prefix.
  categories.LoadMenuCategories("类别菜谱1.TXT");
  EXPECT_THAT(Codes(categories), ::testing::ElementsAre("0921>9902"));
}

class SetMealTest : public ::testing::Test {
 protected:
  // A value wider than its columns is cut by the next field: of a set code 123, the dish code at
  // column 3 would overwrite the last digit.
  static std::string Content(std::string_view set, std::string_view dish, std::string_view qty,
                             std::string_view unit, std::string_view group, std::string_view choice) {
    return Columns({{1, set}, {3, dish}, {8, qty}, {26, unit}, {31, group}, {33, choice}});
  }
  static std::string Set(std::string_view code, std::string_view name, std::string_view kind) {
    return Columns({{1, code}, {3, name}, {23, kind}});
  }
  // The set list works on the dish list it is given, so the dishes must be loaded first.
  void Load() {
    menu_ = std::make_unique<TMenuList>(folder_.txt());
    stores_ = std::make_unique<TStoreList>(folder_.txt(), *menu_);
  }
  const TProduct& Dish(std::string_view key) {
    int index = menu_->FindProduct(key);
    EXPECT_GE(index, 0) << key;
    return menu_->Items(index);
  }

  TempFolder folder_;
  std::unique_ptr<TMenuList> menu_;
  // Built on *menu_ and therefore declared after it, so that it is destroyed first.
  std::unique_ptr<TStoreList> stores_;
};

TEST_F(SetMealTest, AChoiceGroupBecomesOneRecord) {
  folder_.Table("菜品表.TXT",
                {DishLine({.code = "00001", .name = "A", .unit = "碗"}), DishLine({.code = "00002"}),
                 DishLine({.code = "00003"}), DishLine({.code = "01", .name = "午餐套餐"})});
  folder_.Table("菜品套餐表.TXT", {Set("01", "午餐套餐", "")});
  folder_.Table("菜品套餐内容表.TXT",
                {Content("01", "00001", "1", "", "A", "1"), Content("01", "00002", "2", "份", "A", ""),
                 Content("01", "00003", "1", "", "A", "")});
  Load();
  ASSERT_EQ(stores_->Count(), 1);
  const TStore& record = stores_->Items(0);
  // Each part is dish, quantity and unit. 00001 has no unit on its content line and takes 碗 from
  // the dish; 00003 has none in either place and falls back to 份.
  EXPECT_EQ(record.Content, "00001,1," + G("碗") + ";00002,2," + G("份") + ";00003,1," + G("份") + ";");
  EXPECT_EQ(record.Quantity, "1");
  EXPECT_EQ(record.PID, "01");
  EXPECT_EQ(stores_->SetCodeOfPID("01"), "01");
  EXPECT_TRUE(Dish("01").IsSet);
}

TEST_F(SetMealTest, LinesWithoutGroupStayApart) {
  folder_.Table("菜品表.TXT", {DishLine({.code = "01", .name = "午餐"})});
  folder_.Table("菜品套餐表.TXT", {Set("01", "午餐", "")});
  folder_.Table("菜品套餐内容表.TXT",
                {Content("01", "00001", "1", "", "", "1"), Content("01", "00002", "2", "", "", ""),
                 Content("01", "00003", "1", "", "", "")});
  Load();
  ASSERT_EQ(stores_->Count(), 3);
  // The table leaves the group blank, so this 1 was given on loading. Equal blanks do not join
  // lines into a choice.
  EXPECT_EQ(stores_->Items(1).Group, "1");
  EXPECT_EQ(stores_->Items(2).Content, "");
}

TEST_F(SetMealTest, KindsMarkTheDishes) {
  folder_.Table("菜品表.TXT",
                {DishLine({.code = "02", .name = "自选", .price = "50.00"}),
                 DishLine({.code = "03", .name = "特价"}), DishLine({.code = "04", .name = "会员"})});
  folder_.Table("菜品套餐表.TXT", {Set("02", "自选", "X"), Set("03", "特价", "S"), Set("04", "会员", "M")});
  folder_.Table("菜品套餐内容表.TXT", {});
  Load();
  // Kind X discards the 50.00 from the dish table and marks the dish as Custom. Kind S sets
  // InStock but not Custom, while kind M sets Custom.
  EXPECT_EQ(Dish("02").Price(), Currency());
  EXPECT_TRUE(Dish("02").Custom);
  EXPECT_EQ(Dish("02").Category4, "X");
  EXPECT_TRUE(Dish("03").InStock);
  EXPECT_FALSE(Dish("03").Custom);
  EXPECT_TRUE(Dish("04").Custom);
  // Sets without contents get placeholders so their set code can still be found.
  ASSERT_EQ(stores_->Count(), 3);
  EXPECT_TRUE(stores_->Items(0).IsPlaceholder());
  EXPECT_EQ(stores_->SetCodeOfPID("03"), "03");
}

TEST_F(SetMealTest, AMissingSetDishIsMadeOnceUnderTheTrimmedCode) {
  folder_.Table("菜品表.TXT", {DishLine({.code = "00001"})});
  // The code has two columns, so 7 is read with a blank after it. Set 8 has no name and leaves
  // neither a dish nor a record.
  folder_.Table("菜品套餐表.TXT", {Set("7", "晚餐", "S"), Set("8", "", "")});
  folder_.Table("菜品套餐内容表.TXT", {Content("7", "00001", "1", "", "", "")});
  Load();
  // dishes: 00001, the open-price dish, the set dish
  ASSERT_EQ(menu_->Count(), 3);
  const TProduct& set = Dish("7");
  EXPECT_EQ(set.PID, "7");
  EXPECT_EQ(set.Name1, G("晚餐"));
  EXPECT_TRUE(set.IsSet);
  EXPECT_TRUE(set.InStock);
  EXPECT_TRUE(set.VariantPrice);
  ASSERT_EQ(stores_->Count(), 1);
  EXPECT_EQ(stores_->Items(0).PID, "7");
  // The set code keeps its blank while the PID is trimmed, so the two differ here although they
  // come from the same field.
  EXPECT_EQ(stores_->Items(0).SetCode, "7 ");
}

TEST_F(SetMealTest, SetFoundByNamePrefix) {
  folder_.Table("菜品表.TXT", {DishLine({.code = "00009", .name = "商务套餐"})});
  folder_.Table("菜品套餐表.TXT", {Set("05", "商务", "")});
  folder_.Table("菜品套餐内容表.TXT", {Content("05", "00001", "1", "", "", "")});
  Load();
  // No dish has the code 05, but 商务 begins the name 商务套餐, so the set is tied to that dish.
  EXPECT_EQ(stores_->Items(0).PID, "00009");
  EXPECT_TRUE(Dish("00009").IsSet);
}

TEST_F(SetMealTest, ContentOfAnUnknownSetIsNotJoinedToAnotherSet) {
  folder_.Table("菜品表.TXT", {DishLine({.code = "01", .name = "甲"})});
  folder_.Table("菜品套餐表.TXT", {Set("01", "甲", "")});
  // The lines of set 09 follow directly and use the same group letter A. Joining by letter alone
  // would add them to the record of set 01; they are dropped instead.
  folder_.Table("菜品套餐内容表.TXT",
                {Content("01", "00001", "1", "", "A", ""), Content("09", "00002", "1", "", "A", ""),
                 Content("09", "00003", "1", "", "A", "")});
  Load();
  ASSERT_EQ(stores_->Count(), 1);
  EXPECT_EQ(stores_->Items(0).Content, "");
}

TEST_F(SetMealTest, RebuildKeepsTheSetMarks) {
  folder_.Table("菜品表.TXT", {DishLine({.code = "01", .name = "甲"})});
  folder_.Table("菜品套餐表.TXT", {Set("01", "甲", "")});
  folder_.Table("菜品套餐内容表.TXT", {Content("01", "00001", "1", "", "", "")});
  MenuTables tables(folder_.txt());
  GatewayContext context;
  tables.Attach(context);
  EXPECT_TRUE(context.menu->Items(0).IsSet);
  // The set mark comes from the set table, so a rebuild that read only the dishes would lose it.
  // The count of 1 shows that the records are not added a second time.
  ASSERT_TRUE(RebuildCatalogue(context));
  EXPECT_TRUE(context.menu->Items(0).IsSet);
  EXPECT_EQ(context.stores->Count(), 1);
}

}  // namespace
}  // namespace gateway
