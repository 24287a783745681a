// Several menus: the bytes of the menu list, dish lists and category files, and the category tree.
#include <gtest/gtest.h>

#include "gateway/core/menu/category_list.h"
#include "gateway/core/pad_tools/category_tree.h"
#include "gateway/core/pad_tools/menu_files.h"
#include "gateway/tests/menu_fixture.h"
#include "platform/files.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;

using testing::Columns;
using testing::G;

// Members are built in the order they are declared, so folder_ has to stay above files_, whose
// constructor takes the folder's path. Each test gets a new folder and a MenuFiles with no menu
// loaded.
class MenuFilesTest : public ::testing::Test {
 protected:
  // Returns the raw bytes, so padding and line ends are part of each comparison. A file that can't
  // be read gives "<missing>", which keeps it apart from an empty file, for which the result is
  // "".
  std::string Bytes(std::string_view utf8_name) const {
    return platform::ReadWholeFile(folder_.txt() / std::string(utf8_name)).value_or("<missing>");
  }
  bool Exists(std::string_view utf8_name) const { return fs::exists(folder_.txt() / std::string(utf8_name)); }

  testing::TempFolder folder_;
  MenuFiles files_{folder_.txt()};
};

TEST_F(MenuFilesTest, NewMenuWritesTheListLineAndAnEmptyDishList) {
  std::string id;
  ASSERT_EQ(files_.NewMenu("12", G("早餐"), &id), MenuFiles::NewResult::kAdded);
  EXPECT_EQ(id, "12");
  // A list line is fifteen bytes and a line end: the id padded to five, the name padded to ten.
  // The two characters here take four bytes, so six spaces follow them.
  EXPECT_EQ(Bytes("菜谱表.TXT"), "12   " + G("早餐") + "      \r\n");
  EXPECT_EQ(Bytes("菜谱12.TXT"), "");
  ASSERT_EQ(files_.Rows().size(), 1u);
  EXPECT_EQ(files_.Rows()[0].name, G("早餐"));

  // A second menu with the same id is refused before anything is written: the line still carries
  // the first name.
  EXPECT_EQ(files_.NewMenu("12", G("午餐"), &id), MenuFiles::NewResult::kExists);
  EXPECT_EQ(Bytes("菜谱表.TXT"), "12   " + G("早餐") + "      \r\n");
}

// Ids are cut to five bytes and names to ten, without splitting a two-byte character. "ABCDEFGHI中"
// would need eleven bytes, so the last character is dropped whole and a space fills the tenth
// place. The dish file is named after the cut id: "1234567" gives 菜谱12345.TXT. An id of spaces
// only is a bad id, while an empty one counts as incomplete.
TEST_F(MenuFilesTest, NewMenuCutsIdAndNameAndRefusesIdsThatAreNoFileNames) {
  struct Case {
    std::string id, name;
    MenuFiles::NewResult result;
    std::string line;  // expected list line, empty when nothing is written
    std::string dish_file;
  } cases[] = {
      {"1234567", "A", MenuFiles::NewResult::kAdded, "12345A         ", "菜谱12345.TXT"},
      {"7", G("一二三四五六"), MenuFiles::NewResult::kAdded, "7    " + G("一二三四五"), "菜谱7.TXT"},
      {"9", G("ABCDEFGHI中"), MenuFiles::NewResult::kAdded, "9    ABCDEFGHI ", "菜谱9.TXT"},
      {"", "A", MenuFiles::NewResult::kIncomplete, "", ""},
      {"5", "", MenuFiles::NewResult::kIncomplete, "", ""},
      {"   ", "A", MenuFiles::NewResult::kBadId, "", ""},
      {"a/b", "A", MenuFiles::NewResult::kBadId, "", ""},
      {"..\\x", "A", MenuFiles::NewResult::kBadId, "", ""},
      {"..", "A", MenuFiles::NewResult::kBadId, "", ""},
      {"a\tb", "A", MenuFiles::NewResult::kBadId, "", ""},
  };
  // Each case works in a folder of its own, so an earlier menu can't cause kExists and a refused
  // case can be checked for an empty folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    testing::TempFolder folder;
    MenuFiles files(folder.txt());
    EXPECT_EQ(files.NewMenu(c.id, c.name), c.result);
    auto list = platform::ReadWholeFile(folder.txt() / "菜谱表.TXT");
    if (c.line.empty()) {
      EXPECT_FALSE(list);
      // Counts the directory entries: a refused id must leave neither a list nor a dish file
      // behind.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder.txt()), fs::directory_iterator()), 0);
    } else {
      EXPECT_EQ(list.value_or(""), c.line + "\r\n");
      EXPECT_TRUE(fs::is_regular_file(folder.txt() / c.dish_file));
    }
  }
}

TEST_F(MenuFilesTest, ChecksEditTheLoadedMenuOnly) {
  ASSERT_EQ(files_.NewMenu("1", "A"), MenuFiles::NewResult::kAdded);
  // Menu 2 is never selected. Its dish file must still be empty after the edits to menu 1.
  ASSERT_EQ(files_.NewMenu("2", "B"), MenuFiles::NewResult::kAdded);
  // Nothing loaded yet: no edit reaches any file.
  EXPECT_FALSE(files_.SetChecked("P1", true));
  EXPECT_FALSE(files_.SetAll({"P1"}, true));
  EXPECT_EQ(Bytes("菜谱1.TXT"), "");

  // SelectMenu makes menu 1 the target of the SetChecked and SetAll calls that follow; neither
  // takes a menu id itself.
  files_.SelectMenu("1");
  // Dishes are appended in the order they are checked, not sorted, so P3 stays first in the file.
  for (const char* pid : {"P3", "P1", "P2"}) EXPECT_TRUE(files_.SetChecked(pid, true));
  EXPECT_TRUE(files_.SetChecked("P1", true));  // already in: unchanged
  EXPECT_EQ(Bytes("菜谱1.TXT"), "P3\r\nP1\r\nP2\r\n");
  // The count in the row follows each edit without another call to LoadMenuList.
  EXPECT_EQ(files_.Rows()[0].dish_count, 3);
  EXPECT_TRUE(files_.SetChecked("P1", false));
  EXPECT_EQ(Bytes("菜谱1.TXT"), "P3\r\nP2\r\n");
  EXPECT_EQ(files_.Rows()[0].dish_count, 2);

  // The list reloads (another row may be highlighted now); edits still go to menu 1.
  files_.LoadMenuList();
  // SetAll skips what is already in the file: P2 keeps its place, and P1 and P4 are appended in
  // the order given, which makes P3, P2, P1, P4.
  EXPECT_TRUE(files_.SetAll({"P1", "P2", "P4"}, true));
  EXPECT_EQ(Bytes("菜谱1.TXT"), "P3\r\nP2\r\nP1\r\nP4\r\n");
  EXPECT_EQ(Bytes("菜谱2.TXT"), "");
  // Unchecking the last dish leaves an empty file, not a missing one, as Bytes would show.
  EXPECT_TRUE(files_.SetAll({"P3", "P2", "P1", "P4"}, false));
  EXPECT_EQ(Bytes("菜谱1.TXT"), "");

  // Deleting the loaded menu unloads it.
  ASSERT_EQ(files_.DeleteMenu("1"), MenuFiles::DeleteResult::kDeleted);
  EXPECT_FALSE(files_.LoadedMenu());
  EXPECT_FALSE(files_.SetChecked("P1", true));
  EXPECT_FALSE(Exists("菜谱1.TXT"));
}

TEST_F(MenuFilesTest, DeleteDropsTheFirstMatchingLineAndKeepsTheCategoryFile) {
  // Without a list file the delete reports kNoList and must not create the list as a side effect.
  EXPECT_EQ(files_.DeleteMenu("1"), MenuFiles::DeleteResult::kNoList);
  EXPECT_FALSE(Exists("菜谱表.TXT"));

  // Two lines share the id 1, so the test can tell a delete of the first match from a delete of
  // every match.
  folder_.Table("菜谱表.TXT", {"1    A", "3    C", "1    again"});
  folder_.Table("菜谱1.TXT", {"P1"});
  folder_.Table("类别菜谱1.TXT", {"0901x"});
  // An id that no line carries is still reported as kDeleted, with the list left byte for byte as
  // it was.
  EXPECT_EQ(files_.DeleteMenu("9"), MenuFiles::DeleteResult::kDeleted);
  EXPECT_EQ(Bytes("菜谱表.TXT"), "1    A\r\n3    C\r\n1    again\r\n");
  EXPECT_EQ(files_.DeleteMenu("1"), MenuFiles::DeleteResult::kDeleted);
  EXPECT_EQ(Bytes("菜谱表.TXT"), "3    C\r\n1    again\r\n");
  // The dish file goes with the first matching line, although a second line with id 1 remains in
  // the list.
  EXPECT_FALSE(Exists("菜谱1.TXT"));
  EXPECT_TRUE(Exists("类别菜谱1.TXT"));
}

// Groups "99"+code (own parent) each followed by their categories "09"+code.
void StandardCategories(const testing::TempFolder& folder) {
  // The number in each pair is the column, counted from 1, where the text starts: code at 1, name
  // at 3 and, in the category table, the group's code at 13.
  folder.Table("菜品类别大类表.TXT", {Columns({{1, "01"}, {3, "热菜"}}), Columns({{1, "02"}, {3, "酒水"}})});
  folder.Table("菜品类别表.TXT",
               {Columns({{1, "11"}, {3, "川菜"}, {13, "01"}}), Columns({{1, "12"}, {3, "粤菜"}, {13, "01"}}),
                Columns({{1, "21"}, {3, "啤酒"}, {13, "02"}})});
}

// Flattens the tree to one string per node in pre-order, as "parent>code", or the bare code for a
// child of the root. One vector comparison then covers both order and nesting.
std::vector<std::string> Shape(const CategoryTree& tree) {
  std::vector<std::string> out;
  for (const CategoryNode* node : tree.PreOrder())
    out.push_back((node->parent == &tree.Root() ? "" : node->parent->code + ">") + node->code);
  return out;
}

TEST_F(MenuFilesTest, CategoryTreeSavesInTreeOrderAndLoadsBackWithAnOrphanUnderTheRoot) {
  StandardCategories(folder_);
  TCategoryList list(folder_.txt());
  CategoryTree tree(G("类别"));
  tree.Build(list);
  EXPECT_EQ(tree.Root().caption, G("菜品类别"));
  EXPECT_EQ(Shape(tree), (std::vector<std::string>{"9901", "9901>0911", "9901>0912", "9902", "9902>0921"}));

  // Nothing loaded: no save.
  EXPECT_FALSE(files_.SaveCategories(tree));
  ASSERT_EQ(files_.NewMenu("5", "A"), MenuFiles::NewResult::kAdded);
  files_.SelectMenu("5");
  CategoryTree::MoveDown(*tree.Root().children[0]);  // group 01 after group 02
  // After the first move children[1] is group 9901, and its second child 0912 moves ahead of 0911.
  // The indexes depend on the order of these two calls.
  CategoryTree::MoveUp(*tree.Root().children[1]->children[1]);
  // The first of its siblings can't move up, so the call returns false and the order stays.
  EXPECT_FALSE(CategoryTree::MoveUp(*tree.Root().children[0]));
  ASSERT_TRUE(files_.SaveCategories(tree));
  // Each line holds four bytes of code, ten of name and four of parent code. A group names itself
  // as parent, which is how 9902 ends up on both sides of its own line.
  EXPECT_EQ(Bytes("类别菜谱5.TXT"), "9902" + G("酒水") + "      9902\r\n" +      //
                                        "0921" + G("啤酒") + "      9902\r\n" +  //
                                        "9901" + G("热菜") + "      9901\r\n" +  //
                                        "0912" + G("粤菜") + "      9901\r\n" +  //
                                        "0911" + G("川菜") + "      9901\r\n");

  // A category whose parent names nothing, between two groups, goes under the root and building goes on.
  folder_.Table("类别菜谱5.TXT", {"9902X         9902", "0921Y         9902", "0777Z         4444",
                                  "0922W         9902", "9901V         9901"});
  files_.LoadCategories(list);
  tree.Build(list);
  // 0922 names 9902, which exists, yet it lands under the root as well: the line before it, 0777,
  // does not lie below 9902. An orphan therefore also cuts off the siblings that follow it.
  EXPECT_EQ(Shape(tree), (std::vector<std::string>{"9902", "9902>0921", "0777", "0922", "9901"}));
  ASSERT_TRUE(files_.SaveCategories(tree));
  files_.LoadCategories(list);
  CategoryTree again(G("类别"));
  again.Build(list);
  // Builds a second tree from the saved file and compares the lines, so a save followed by a load
  // must reproduce the orphan's line too.
  EXPECT_EQ(again.MenuCategoryLines(), tree.MenuCategoryLines());
}

TEST_F(MenuFilesTest, CategoryTreeRulesForDeeperLevels) {
  // Children follow their parent or one another; a later child climbs to its ancestor.
  folder_.Table("类别菜谱1.TXT", {"A   a         A   ", "B   b         A   ", "C   c         B   ",
                                  "D   d         A   ", "E   e             ", "F   f         E   "});
  // The category file is already there when the menu is created, and the shape below can only come
  // out if NewMenu leaves it alone.
  ASSERT_EQ(files_.NewMenu("1", "x"), MenuFiles::NewResult::kAdded);
  files_.SelectMenu("1");
  TCategoryList list(folder_.txt());
  files_.LoadCategories(list);
  CategoryTree tree(G("类别"));
  tree.Build(list);
  // D comes after C, which sits under B, and climbs past both to reach A. E has a blank parent and
  // starts a new branch at the root.
  EXPECT_EQ(Shape(tree), (std::vector<std::string>{"A", "A>B", "B>C", "A>D", "E", "E>F"}));
}

}  // namespace
}  // namespace gateway
