// The set-meal document: file bytes, ids, totals, dish rows and the unusable file.
#include <gtest/gtest.h>

#include "gateway/core/menu/category_list.h"
#include "gateway/core/menu/menu_list.h"
#include "gateway/core/pad_tools/wizard_document.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/tests/menu_fixture.h"
#include "platform/files.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;

using testing::Columns;
using testing::Dish;
using testing::DishLine;
using testing::G;

// Holds a three-dish catalogue and a document whose file does not exist yet. Tests that need a
// file either write it first or let the first set meal create it. doc_ takes its path from file_,
// so file_ must be declared before it.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Table("菜品表.TXT",
                  {DishLine({.code = "00001", .category = "11", .name = "鱼", .price = "18", .unit = "份"}),
                   DishLine({.code = "00002", .category = "11", .name = "虾", .price = "7.5"}),
                   DishLine({.code = "00003", .category = "21", .name = "酒", .price = "3"})});
    // Built here and not as a plain member, so that the dish table is on disk before the list is
    // given the folder.
    menu_ = std::make_unique<TMenuList>(folder_.txt());
  }
  // Turns the UTF-16 file into the same encoding as G, so the tests can search it with ordinary
  // strings. It reads the disk, which shows that a change was saved and not just held in memory.
  std::string FileText() const {
    auto bytes = platform::ReadWholeFile(file_);
    return bytes ? Utf16ToAnsi(*bytes) : "<missing>";
  }

  testing::TempFolder folder_;
  fs::path file_ = folder_.path() / "CaipPic" / "Wiz.dat";
  std::unique_ptr<TMenuList> menu_;
  WizardDocument doc_{file_};
};

TEST_F(WizardTest, FirstSetMealMakesAUtf16FileWithoutMark) {
  // A missing file is no error: the load succeeds with no set meal, and Current stays at -1 until
  // one is added.
  ASSERT_TRUE(doc_.Load(nullptr));
  EXPECT_EQ(doc_.Current(), -1);
  EXPECT_FALSE(doc_.AddDish("00001", "0911", "x"));  // no set meal yet
  EXPECT_FALSE(fs::exists(file_));
  ASSERT_TRUE(doc_.AddSetMeal(G("午餐A")));
  auto bytes = platform::ReadWholeFile(file_).value();
  // A "<" followed by a zero byte is little-endian UTF-16 starting straight with the text. The
  // length 2 is needed because a string built from the literal alone would stop at the zero.
  EXPECT_EQ(bytes.substr(0, 2), std::string("<\0", 2));
  const std::string text = FileText();
  EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"GBK\"?>"), std::string::npos) << text;
  EXPECT_NE(text.find("<pivorad>"), std::string::npos);
  EXPECT_NE(text.find("<row id=\"1\" name=\"" + G("午餐A") + "\" rens=\"1\""), std::string::npos) << text;

  WizardDocument again(file_);
  ASSERT_TRUE(again.Load(nullptr));
  ASSERT_EQ(again.SetMeals().size(), 1u);
  EXPECT_EQ(again.SetMeals()[0].name, G("午餐A"));
  EXPECT_EQ(again.Current(), 0);
}

TEST_F(WizardTest, IdsCountTheChildrenAndRepeatAfterDeletes) {
  ASSERT_TRUE(doc_.Load(nullptr));
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(doc_.AddSetMeal(name));
  // Adding does not move the selection: the first set meal became current and still is after three
  // adds, so DeleteCurrent removes "a".
  EXPECT_EQ(doc_.Current(), 0);
  ASSERT_TRUE(doc_.DeleteCurrent());
  // The new id is the number of set meals after the add. Two are left after the delete, so "d"
  // gets 3, which "c" already has; an id therefore does not identify a row.
  ASSERT_TRUE(doc_.AddSetMeal("d"));
  std::vector<std::string> ids, names;
  for (const SetMealRow& row : doc_.SetMeals()) {
    ids.push_back(row.id);
    names.push_back(row.name);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "3"}));
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "d"}));
  ASSERT_TRUE(doc_.EditSetMeal(2, "e", "4"));
  // No Save call comes before this, so the edit itself must have written the file.
  EXPECT_NE(FileText().find("name=\"e\" rens=\"4\""), std::string::npos);
}

TEST_F(WizardTest, DishesGroupTotalAndRowsEditTheirOwnEntry) {
  ASSERT_TRUE(doc_.Load(nullptr));
  ASSERT_TRUE(doc_.AddSetMeal("a"));
  ASSERT_TRUE(doc_.AddDish("00001", "0911", G("川菜")));
  // The group 0911 exists already and keeps the name that its first dish gave it.
  ASSERT_TRUE(doc_.AddDish("00002", "0911", "ignored"));
  ASSERT_TRUE(doc_.AddDish("00003", "0921", G("啤酒")));
  ASSERT_TRUE(doc_.AddDish("00001", "0911", ""));  // the same dish twice
  ASSERT_TRUE(doc_.AddDish("09999", "0921", ""));  // not in the catalogue

  shared::Currency total;
  // Rows come out group by group, not in the order of adding: 00001, 00002 and the second 00001
  // under 0911, then 00003 and 09999 under 0921. SetQuantity and SetDefault take indexes into this
  // result, so the call has to come before them.
  auto rows = doc_.ShowSetMeal(*menu_, &total);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].group_name, G("川菜"));
  EXPECT_EQ(rows[2].group, 0);  // the second 00001 joins its group
  EXPECT_EQ(rows[3].group, 1);
  EXPECT_EQ(rows[4].name, G("[已删除]"));
  EXPECT_EQ(rows[4].price, "");
  EXPECT_EQ(rows[0].price, "18");
  // Only entries marked as default count towards the total, and none is marked yet.
  EXPECT_EQ(total.ToString(), "0");

  // Row 2 is the second 00001: it alone changes.
  ASSERT_TRUE(doc_.SetQuantity(2, "2"));
  ASSERT_TRUE(doc_.SetDefault(2, true));
  ASSERT_TRUE(doc_.SetDefault(1, true));  // quantity 1
  rows = doc_.ShowSetMeal(*menu_, &total);
  ASSERT_TRUE(doc_.SetQuantity(1, "x"));  // no number: counts 0
  ASSERT_TRUE(doc_.SetDefault(4, true));  // deleted dish adds nothing
  rows = doc_.ShowSetMeal(*menu_, &total);
  EXPECT_EQ(rows[0].quantity, "1");
  EXPECT_FALSE(rows[0].is_default);
  EXPECT_EQ(rows[2].quantity, "2");
  EXPECT_TRUE(rows[2].is_default);
  // Row 2 gives 2 x 18 = 36. Row 1 would add 7.5, but its quantity "x" counts as 0, and row 4 has
  // no price to add.
  EXPECT_EQ(total.ToString(), "36");

  // Removing a dish removes every entry of its code; the emptied group stays.
  ASSERT_TRUE(doc_.RemoveDish("00001"));
  // After a removal the old indexes could point at another entry, so edits by row are refused
  // until ShowSetMeal has run again.
  EXPECT_FALSE(doc_.SetQuantity(0, "5"));  // rows are stale until shown again
  rows = doc_.ShowSetMeal(*menu_, &total);
  // Five rows less the two entries of 00001 leave 00002, 00003 and 09999.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].code, "00002");
  ASSERT_TRUE(doc_.RemoveDish("00002"));
  EXPECT_NE(FileText().find("<cate f1=\"0911\""), std::string::npos);
}

TEST_F(WizardTest, AFileThatDoesNotParseIsReportedAndNeverOverwritten) {
  // The text ends in the middle of a tag, so parsing must fail, whatever the elements before it
  // hold.
  const std::string broken = AnsiToUtf16("<?xml version=\"1.0\"?><pivorad><data><row");
  testing::TempFolder::File(file_, broken);
  std::string error;
  EXPECT_FALSE(doc_.Load(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(doc_.Usable());
  // Both ways of writing are refused after a failed load, so the user's bytes stay on disk for
  // repair.
  EXPECT_FALSE(doc_.AddSetMeal("a"));
  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(platform::ReadWholeFile(file_).value(), broken);
}

TEST_F(WizardTest, AFileWithAByteOrderMarkLoads) {
  // FF FE is the little-endian UTF-16 mark. The document writes its own files without it, so both
  // forms have to load.
  testing::TempFolder::File(file_,
                            "\xFF\xFE" + AnsiToUtf16("<?xml version=\"1.0\" encoding=\"GBK\"?><pivorad><data>"
                                                     "<row id=\"1\" name=\"" +
                                                     G("早") + "\" rens=\"2\"/></data></pivorad>"));
  ASSERT_TRUE(doc_.Load(nullptr));
  ASSERT_EQ(doc_.SetMeals().size(), 1u);
  EXPECT_EQ(doc_.SetMeals()[0].name, G("早"));
}

TEST_F(WizardTest, GroupByFirstLevelFilesUnderTheParentCategory) {
  folder_.Table("菜品类别大类表.TXT", {Columns({{1, "01"}, {3, "热菜"}})});
  // Category 21 has no group in column 13, which makes it its own parent; 11 belongs to group 01.
  folder_.Table("菜品类别表.TXT",
                {Columns({{1, "11"}, {3, "川菜"}, {13, "01"}}), Columns({{1, "21"}, {3, "酒"}})});
  TCategoryList categories(folder_.txt());
  const TProduct& fish = menu_->Items(0);  // category 0911 under group 9901
  const TProduct& wine = menu_->Items(2);  // category 0921, its own parent
  std::string name;
  // With 0 the dish goes under its own category; with 1 it goes under that category's parent. For
  // the wine both would be 0921.
  EXPECT_EQ(DishGroup(fish, 0, categories, &name), "0911");
  EXPECT_EQ(name, G("川菜"));
  EXPECT_EQ(DishGroup(fish, 1, categories, &name), "9901");
  EXPECT_EQ(name, G("热菜"));
  EXPECT_EQ(DishGroup(wine, 1, categories, &name), "0921");
  // A category that the list does not know serves as both code and name, so the dish still gets a
  // group with a visible title.
  TProduct stray = fish;
  stray.Category = "0977";
  EXPECT_EQ(DishGroup(stray, 1, categories, &name), "0977");
  EXPECT_EQ(name, "0977");
}

}  // namespace
}  // namespace gateway
