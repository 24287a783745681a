/*
 * Checks how the menu tables become dishes and requirements in memory. Single lines go through
 * ParseDishLine; whole tables are written to a temporary folder and then loaded by TMenuList or
 * TKouwMgr, so the files must be in place before the list is constructed or reloaded. Further
 * tests cover the product list on its own and a dish written to a stream and read back. Expected
 * Chinese texts are passed through G before they are compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "gateway/core/menu/kouw_mgr.h"
#include "gateway/core/menu/menu_list.h"
#include "gateway/tests/menu_fixture.h"

namespace gateway {
namespace {

using testing::Dish;
using testing::DishLine;
using testing::G;
using testing::TempFolder;

// Ten bytes are the shortest line accepted: five of code, two of category and at least three of
// name.
TEST(DishLineTest, ShortLinesAndMissingCodes) {
  EXPECT_FALSE(ParseDishLine("12345012A"));  // 9 bytes
  auto ten = ParseDishLine(
      "12345"
      "01"
      "ABC");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->GdsCode, "12345");
  // The line ends before any PID, so the code stands in for it.
  EXPECT_EQ(ten->PID, "12345");
  // The category "01" is stored with "09" in front.
  EXPECT_EQ(ten->Category, "0901");
  EXPECT_EQ(ten->Name1, "ABC");
  // A line with neither code nor PID is no dish, even with a name; a PID alone is enough, and the
  // code then stays empty.
  EXPECT_FALSE(ParseDishLine(DishLine({.code = "", .name = "无码"})));
  auto by_pid = ParseDishLine(DishLine({.code = "", .name = "x", .pid = "P000000001"}));
  ASSERT_TRUE(by_pid);
  EXPECT_EQ(by_pid->PID, "P000000001");
  EXPECT_EQ(by_pid->GdsCode, "");
}

TEST(DishLineTest, FieldsOfTheBaseLayout) {
  auto dish = ParseDishLine(DishLine({.code = "00012",
                                      .category = "03",
                                      .name = "宫保鸡丁",
                                      .price = "12.50",
                                      .unit = "份",
                                      .unit2 = "份",
                                      .flag = "0",
                                      .methods = "001002003",
                                      .quick = "GBJD"}));
  ASSERT_TRUE(dish);
  EXPECT_EQ(dish->Name1, G("宫保鸡丁"));
  // 12.50 is held as 125000 ten-thousandths.
  EXPECT_EQ(dish->Price(), Currency::FromTenThousandths(125000));
  // Both unit columns hold the same text, so it appears once.
  EXPECT_EQ(dish->Units, G("份"));
  EXPECT_EQ(dish->Category, "0903");
  EXPECT_EQ(dish->QCode, "GBJD");
  // Nine digits are cut into ids of three. No prices were given, so the price list is two commas:
  // three empty entries that keep step with the three ids.
  EXPECT_EQ(dish->ZuofID, "001,002,003");
  EXPECT_EQ(dish->ZuofPrice, ",,");
  EXPECT_EQ(dish->PriceFlag, "G");
  EXPECT_EQ(dish->PriceFlagStr(), "");
}

TEST(DishLineTest, UnitsJoinWhenTheHalvesDiffer) {
  auto dish = ParseDishLine(DishLine({.code = "1", .name = "鱼", .unit = "斤", .unit2 = "两"}));
  ASSERT_TRUE(dish);
  EXPECT_EQ(dish->Units, G("斤") + "  " + G("两"));
}

// "00100" holds one full id, "001", and the two digits left over are dropped. The price text that
// was given is kept as it is.
TEST(DishLineTest, MethodIdsDropARemainderAndKeepGivenPrices) {
  auto dish = ParseDishLine(DishLine({.code = "1", .methods = "00100", .method_prices = "1.5"}));
  ASSERT_TRUE(dish);
  EXPECT_EQ(dish->ZuofID, "001");
  EXPECT_EQ(dish->ZuofPrice, "1.5");
}

// A bad price does not refuse the line; the dish loads with a price of zero.
TEST(DishLineTest, UnreadablePriceIsZero) {
  auto dish = ParseDishLine(DishLine({.code = "1", .price = "abc"}));
  ASSERT_TRUE(dish);
  EXPECT_EQ(dish->Price(), Currency());
}

struct FlagCase {
  std::string_view digit;
  bool var_qty, variant_price, multi_zuof, custom;
};

class DishFlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(DishFlagTest, DigitBits) {
  const FlagCase& c = GetParam();
  auto dish = ParseDishLine(DishLine({.code = "1", .flag = c.digit}));
  ASSERT_TRUE(dish);
  EXPECT_EQ(dish->IsVarQty, c.var_qty);
  EXPECT_EQ(dish->VariantPrice, c.variant_price);
  EXPECT_EQ(dish->MultiZuof, c.multi_zuof);
  EXPECT_EQ(dish->Custom, c.custom);
}

// 1 alone sets only var_qty, so in 9 (8 + 1) the variant price and custom flags come with the 8. 6
// (4 + 2) sets variant price and multi_zuof. A letter or a blank sets none.
INSTANTIATE_TEST_SUITE_P(Flags, DishFlagTest,
                         ::testing::Values(FlagCase{"9", true, true, false, true},
                                           FlagCase{"6", false, true, true, false},
                                           FlagCase{"1", true, false, false, false},
                                           FlagCase{"x", false, false, false, false},
                                           FlagCase{" ", false, false, false, false}));

// Constructing the list writes the missing table file, and the open-price dish 199999 is there
// even without a single table line.
TEST(MenuListTest, MissingTableIsCreatedAndHoldsTheOpenPriceDish) {
  TempFolder folder;
  TMenuList menu(folder.txt());
  EXPECT_TRUE(std::filesystem::exists(folder.txt() / "菜品表.TXT"));
  ASSERT_EQ(menu.Count(), 1);
  const TProduct& open = menu.Items(0);
  EXPECT_EQ(open.PID, "199999");
  EXPECT_EQ(open.GdsCode, "199999");
  EXPECT_EQ(open.Name1, G("★"));
  EXPECT_TRUE(open.VariantPrice);
  EXPECT_TRUE(open.Custom);
  EXPECT_FALSE(open.IsSet);
}

TEST(MenuListTest, LoadsNamesFromTheExtensionAndFindsByCodeOrPid) {
  TempFolder folder;
  // "short" has only five bytes and is skipped, so two dishes load and the open-price dish follows
  // at index 2.
  folder.Table("菜品表.TXT", {DishLine({.code = "12345", .name = "甲"}), "short",
                              DishLine({.code = "00002", .name = "乙", .pid = "P0000002"})});
  // Section names match a code or a PID, and neither they nor the keys depend on case. Blanks
  // around key and value are dropped, and the second [12345] section does not replace the first
  // name.
  folder.Table("菜品表扩展.txt", {"[12345]", "Eng = Dish A ", G("memo=好吃"), "[p0000002]", "ENG=Dish B",
                                  "[12345]", "Eng=late"});
  TMenuList menu(folder.txt());
  ASSERT_EQ(menu.Count(), 3);
  EXPECT_EQ(menu.Items(0).Name2, "Dish A");
  EXPECT_EQ(menu.Items(0).Name3, G("好吃"));
  EXPECT_EQ(menu.Items(1).Name2, "Dish B");
  EXPECT_EQ(menu.FindProduct("12345"), 0);
  EXPECT_EQ(menu.FindProduct("00002"), 1);     // short key: a dish code
  EXPECT_EQ(menu.FindProduct("P0000002"), 1);  // long key: a PID
  EXPECT_EQ(menu.FindProduct("199999"), 2);
  // The start of a PID is not enough: five characters are looked up as a dish code, and no dish
  // has this one.
  EXPECT_EQ(menu.FindProduct("P0000"), -1);
}

TEST(MenuListTest, ReloadReplacesTheDishes) {
  TempFolder folder;
  folder.Table("菜品表.TXT", {DishLine({.code = "1", .name = "a"})});
  TMenuList menu(folder.txt());
  folder.Table("菜品表.TXT", {DishLine({.code = "2"}), DishLine({.code = "3"})});
  menu.Reload();
  // Two new dishes plus the open-price dish; the dish of the first load is gone.
  ASSERT_EQ(menu.Count(), 3);
  EXPECT_EQ(menu.Items(0).GdsCode, "2");
}

TEST(ProductListTest, IndexOfNamePrefix) {
  TProductList list;
  list.AddNew().Name1 = G("宫保鸡丁");
  list.AddNew().Name1 = G("宫保虾球");
  // Both names start with the prefix and the later one is returned.
  EXPECT_EQ(list.IndexOfNamePrefix(G("宫保")), 1);
  EXPECT_EQ(list.IndexOfNamePrefix(""), -1);
  EXPECT_EQ(list.IndexOfNamePrefix(G("鱼")), -1);
  list.AddNew().Name1 = G("宫保");
  list.AddNew().Name1 = G("宫保肉");
  // Items 2 and 3 both start with the prefix, but the name equal to it wins over the later one. An
  // empty prefix, tested above, finds nothing.
  EXPECT_EQ(list.IndexOfNamePrefix(G("宫保")), 2);
}

TEST(ProductListTest, AssignCopiesEveryDishAndOutOfRangeThrows) {
  TProductList source;
  TProduct& dish = source.AddNew();
  dish.PID = "7";
  dish.Units3 = "u3";
  dish.SetPrice(Currency::FromTenThousandths(5));
  TProductList copy;
  copy.AddNew();
  copy.AddNew();
  // Assign replaces the two dishes already in the copy instead of adding to them. The new item is
  // an object of its own, as its different address shows.
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_NE(&copy.Items(0), &dish);
  EXPECT_EQ(copy.Items(0).Units3, "u3");
  EXPECT_EQ(copy.Items(0).Price(), dish.Price());
  // Index 1 is one past the only dish, so the bound is the count itself.
  EXPECT_THROW(copy.Items(1), std::out_of_range);
  EXPECT_THROW(copy.Items(-1), std::out_of_range);
}

TEST(ProductTest, StreamRoundTripLeavesOutTheExtraUnits) {
  TProduct dish =
      *ParseDishLine(DishLine({.code = "1", .name = "甲", .price = "3.5", .flag = "9", .methods = "001"}));
  // Units2 is not written to the stream and so comes back empty, while Digits, set in the same
  // way, survives.
  dish.Units2 = "kept out";
  dish.Digits = 2;
  std::stringstream stream;
  dish.SaveToStream(stream);
  TProduct loaded;
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.Name1, dish.Name1);
  EXPECT_EQ(loaded.Price(), dish.Price());
  EXPECT_EQ(loaded.ZuofID, "001");
  EXPECT_TRUE(loaded.Custom);
  EXPECT_EQ(loaded.Digits, 2);
  EXPECT_EQ(loaded.Units2, "");
  std::string bytes = stream.str();
  // Half of the bytes end in the middle of the record, which must throw rather than leave a partly
  // filled dish unnoticed.
  std::stringstream truncated(bytes.substr(0, bytes.size() / 2));
  EXPECT_THROW(loaded.LoadFromStream(truncated), std::runtime_error);
}

TEST(ProductTest, PriceFlagCaptions) {
  TProduct dish;
  for (auto [flag, caption] : {std::pair{"S", "特"}, {"T", "时"}, {"M", "会员"}, {"R", "开单"}, {"G", ""}}) {
    dish.PriceFlag = flag;
    // The flag is added to the failure message, since all five cases share this line.
    EXPECT_EQ(dish.PriceFlagStr(), G(caption)) << flag;
  }
}

// Lays out one requirement line with the code at byte 1, the name at 4, the category at 24 and the
// number at 28, counted from 1.
std::string Requirement(std::string_view code, std::string_view name, std::string_view category,
                        std::string_view number) {
  return testing::Columns({{1, code}, {4, name}, {24, category}, {28, number}});
}

TEST(KouwMgrTest, GroupHeadsComeBeforeTheirRequirements) {
  TempFolder folder;
  folder.Table("客户要求类别表.TXT",
               {testing::Columns({{1, "01"}, {3, "口味"}}), testing::Columns({{1, "02"}, {3, "空"}})});
  folder.Table("客户要求表.TXT", {Requirement("101", "微辣", "01", "3"), Requirement("102", "特辣", "01", ""),
                                  Requirement("201", "打包", "  ", "")});
  TKouwMgr kouws(folder.txt());
  // Three requirements and one head: category "02" has no requirements and gets no head.
  ASSERT_EQ(kouws.Count(), 4);
  const TKouw& head = kouws.Items(0);
  // The head's code is the category "01" followed by "101", which is also the code of its first
  // requirement. Its members carry it as their GroupCode.
  EXPECT_EQ(head.Code, "01101");
  EXPECT_EQ(head.GroupCode, "01101");
  EXPECT_EQ(head.Name, G("口味"));
  EXPECT_EQ(head.Number, 0);
  EXPECT_EQ(kouws.Items(1).Code, "101");
  EXPECT_EQ(kouws.Items(1).GroupCode, "01101");
  EXPECT_EQ(kouws.Items(1).Number, 3);
  EXPECT_EQ(kouws.Items(2).Code, "102");
  // A blank number gives 0 inside a group but 1 for a requirement without one, as item 3 shows.
  EXPECT_EQ(kouws.Items(2).Number, 0);
  EXPECT_EQ(kouws.Items(3).Code, "201");  // no group: number defaults to 1
  EXPECT_EQ(kouws.Items(3).GroupCode, "");
  EXPECT_EQ(kouws.Items(3).Number, 1);
  EXPECT_EQ(kouws.CodeOfName(G("特辣")), "102");
  EXPECT_EQ(kouws.IndexOfCode("01101"), 0);
}

// Without the category table no heads are made, although both lines name category "01". The name
// at byte 32 replaces the one at byte 4; the second line has none and keeps its short name.
TEST(KouwMgrTest, WithoutCategoriesTheLongNameWins) {
  TempFolder folder;
  folder.Table("客户要求表.TXT",
               {testing::Columns({{1, "101"}, {4, "微辣"}, {24, "01"}, {28, "2"}, {32, "微微辣"}}),
                Requirement("102", "特辣", "01", "")});
  TKouwMgr kouws(folder.txt());
  ASSERT_EQ(kouws.Count(), 2);
  EXPECT_EQ(kouws.Items(0).Name, G("微微辣"));
  EXPECT_EQ(kouws.Items(0).Number, 2);
  EXPECT_EQ(kouws.Items(1).Name, G("特辣"));
  TempFolder empty;
  // With no tables at all the list is simply empty.
  EXPECT_EQ(TKouwMgr(empty.txt()).Count(), 0);
}

}  // namespace
}  // namespace gateway
