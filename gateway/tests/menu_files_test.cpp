/*
 * Checks file downloads, the update list, tree listings and the plain-name lookup against files in
 * a temporary folder. SetUp writes the files and then opens the gateway on that folder, so each
 * fixture test can send requests through client_ straight away. Answers come back as raw bytes, as
 * a parsed data element or as a log line. Tests that need tables write them first, and a test that
 * reads the shared catalogue also has to rebuild it, because it was opened before those tables
 * existed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateway/core/menu/plain_name.h"
#include "gateway/tests/menu_handler_fixture.h"

namespace gateway {
namespace {

using ::testing::ElementsAre;
using testing::G;
using testing::MenuHandlerTest;
using testing::TempFolder;

TEST(PlainNameTest, FindsFilesIgnoringCaseButNeverOutsideTheFolder) {
  TempFolder folder;
  TempFolder::File(folder.path() / "CaipPic" / "Dish.JPG", "x");
  TempFolder::File(folder.path() / "secret.txt", "s");
  auto pics = folder.path() / "CaipPic";
  EXPECT_TRUE(PlainFileIn(pics, "dish.jpg"));
  EXPECT_TRUE(PlainFileIn(pics, G("Dish.JPG")));
  // secret.txt really exists one level up, so only the refusal of the path makes this false.
  EXPECT_FALSE(PlainFileIn(pics, "../secret.txt"));
  // Joining a folder with an absolute path drops the folder in std::filesystem, so a plain join
  // would reach this file.
  EXPECT_FALSE(PlainFileIn(pics, (folder.path() / "secret.txt").string()));
  EXPECT_FALSE(PlainFileIn(folder.path(), "CaipPic"));  // a folder is not a file
}

class FileCommandTest : public MenuHandlerTest {
 protected:
  void SetUp() override {
    std::string picture(3000, '\0');
    // The pattern runs through all 256 byte values before it repeats: byte 1 is 7, byte 37 is 259
    // - 256 = 3. Zero bytes and bytes above 127 are therefore part of the picture, and text
    // handling would show.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
    picture_ = picture;
    TempFolder::File(folder_.path() / "CaipPic" / "a.jpg", picture_);
    // Holds the same bytes as a.jpg, so a different treatment can only come from the name.
    TempFolder::File(folder_.path() / "CaipPic" / "legal.xml", picture_);
    TempFolder::File(folder_.path() / "CaipPic" / "small.jpg", "tiny");
    TempFolder::File(folder_.path() / "CaipPic" / "menu.txt", G("菜单") + "\nline2");
    TempFolder::File(folder_.path() / "Skins" / "s.png", picture_);
    TempFolder::File(folder_.path() / "media" / "m.mpg", "movie");
    TempFolder::File(folder_.path() / "secret.txt", "secret");
    Start();
  }

  // The raw bytes answered; nullopt when the request failed.
  std::optional<std::string> Fetch(std::string_view name, std::string_view kind, bool tablet = false,
                                   std::string_view encoding = "GB2312") {
    // The name goes fourth and the kind fifth. Both are put in unescaped, so they must not contain
    // & or <.
    std::string data = "<a/><b/><c/><n>" + std::string(name) + "</n><k>" + std::string(kind) + "</k>";
    // A tablet's command is scrambled with its uid and then Base64 encoded, and the same uid
    // travels in the request.
    std::string request = tablet
                              ? Request(Base64Encode(client_->ScrambleText("getfile", testing::kTabletUid)),
                                        data, testing::kTabletUid, "ipad", encoding)
                              : Request("getfile", data, "u1", "pda", encoding);
    // A refused file shows as an exception. Turning it into nullopt keeps it apart from a request
    // that succeeds without loading a file, which gives an empty string.
    try {
      EXPECT_TRUE(client_->ProcessRequest(request));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // Taking the bytes out empties the reply, so they can't pass for the answer of a later request
    // that loads nothing.
    return std::exchange(client_->RawReply(), std::string());
  }

  std::string picture_;
};

TEST_F(FileCommandTest, KindsPickTheirFolders) {
  EXPECT_EQ(Fetch("a.jpg", "bmp"), picture_);
  EXPECT_EQ(client_->LogText(), G("升级文件:a.jpg,大小3000"));
  EXPECT_EQ(Fetch("s.png", "png"), picture_);
  EXPECT_EQ(Fetch("M.MPG", "mpg"), "movie");
  // Another kind loads nothing: the plain XML answer goes out.
  EXPECT_EQ(Fetch("a.jpg", "gif"), "");
  EXPECT_THAT(client_->ReplyText(), ::testing::HasSubstr("<data"));
}

TEST_F(FileCommandTest, NamesThatAreNotPlainCountAsMissing) {
  for (std::string_view name :
       {"../secret.txt", "..\\secret.txt", "/etc/hostname", "C:secret.txt", "..", "nosuch.jpg"}) {
    EXPECT_EQ(Fetch(name, "bmp"), std::nullopt) << name;
  }
}

TEST_F(FileCommandTest, TabletPicturesHaveTheirHeadScrambled) {
  auto sent = Fetch("a.jpg", "bmp", true);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), picture_.size());
  // Only the first 1024 bytes are scrambled; the other 3000 - 1024 = 1976 go out as stored.
  EXPECT_EQ(sent->substr(1024), picture_.substr(1024));
  EXPECT_EQ(client_->UnscrambleText(sent->substr(0, 1024), testing::kTabletUid), picture_.substr(0, 1024));
  // Without this check, scrambling that changes nothing would pass the line above.
  EXPECT_NE(sent->substr(0, 1024), picture_.substr(0, 1024));
  // A file shorter than the head is scrambled whole and keeps its length.
  auto small = Fetch("small.jpg", "bmp", true);
  ASSERT_TRUE(small);
  EXPECT_EQ(client_->UnscrambleText(*small, testing::kTabletUid), "tiny");
  EXPECT_EQ(Fetch("legal.xml", "bmp", true), picture_);
  EXPECT_EQ(Fetch("s.png", "png", true), picture_);
}

TEST_F(FileCommandTest, MenuTextsGoOutAsUtf8ForUtf8Clients) {
  // The exact spelling UTF-8 gets converted text with CR LF after each line, the last included. In
  // lower case the stored GBK bytes go out untouched.
  EXPECT_EQ(Fetch("menu.txt", "bmp", false, "UTF-8"), "菜单\r\nline2\r\n");
  EXPECT_EQ(Fetch("menu.txt", "bmp", false, "utf-8"), G("菜单") + "\nline2");
}

TEST_F(FileCommandTest, UpdateList) {
  auto data = Serve(Request("getupdatelist", ""));
  auto elements = Describe(data);
  ASSERT_EQ(elements.size(), 5u);
  EXPECT_EQ(elements[0], "list{}");
  pugi::xml_node first = data.child("file");
  std::vector<std::string> names;
  for (pugi::xml_node child : first.children()) names.push_back(child.name());
  EXPECT_THAT(names, ElementsAre("fid", "down", "fname", "fsize", "fdate"));
  EXPECT_EQ(shared::GbkToUtf8(first.child("fid").text().get()), "测试1");
  EXPECT_EQ(std::string(data.last_child().child("fname").text().get()), "start.dat");
  EXPECT_EQ(client_->LogText(), G(" 取文件列表"));
}

// The kind stands fourth here, where a getfile request has the name.
std::string TreeRequest(std::string_view kind) {
  return "<a/><b/><c/><k>" + std::string(kind) + "</k>";
}

TEST_F(FileCommandTest, TreeDataFromTables) {
  folder_.Table("折扣模板.TXT", {testing::Columns({{1, "T1"}, {5, "九折"}})});
  // The second line has no code and gives no row. The first has its price and unit joined into one
  // value, 48.00/份.
  folder_.Table("每日新菜.TXT",
                {testing::DishLine({.code = "00012", .name = "酸菜鱼", .price = "48.00", .unit = "份"}),
                 testing::DishLine({.code = "", .name = "空"})});
  for (std::string_view kind : {"game", "rebate"}) {
    EXPECT_THAT(Describe(Serve(Request("treedata", TreeRequest(kind)))),
                ElementsAre("row{code=T1,stat=}九折"));
  }
  EXPECT_THAT(Describe(Serve(Request("treedata", TreeRequest("Dailynew")))),
              ElementsAre("row{code=00012,stat=48.00/份}酸菜鱼"));
  EXPECT_EQ(client_->LogText(), G("查询 Dailynew"));
  EXPECT_THAT(Describe(Serve(Request("treedata", TreeRequest("Recommend")))), ElementsAre());
  EXPECT_THAT(Describe(Serve(Request("treedata", TreeRequest("dailynew")))), ElementsAre());
}

TEST_F(FileCommandTest, TreeDataListsFolders) {
  auto pics = Describe(Serve(Request("treedata", TreeRequest("picdir"))));
  // Four files plus the entries for the folder itself and its parent. The code is the size in
  // bytes, 4 for small.jpg.
  ASSERT_EQ(pics.size(), 6u);
  EXPECT_THAT(pics[0], ::testing::StartsWith("row{code=0,stat="));
  EXPECT_THAT(pics[0], ::testing::EndsWith("}."));
  EXPECT_THAT(pics[1], ::testing::EndsWith("}.."));
  EXPECT_THAT(pics, ::testing::Contains(::testing::MatchesRegex("row\\{code=4,stat=[0-9]+\\}small\\.jpg")));
  // The skin listing has no entries for the folder and its parent, unlike the other two.
  EXPECT_THAT(Describe(Serve(Request("treedata", TreeRequest("skindir")))),
              ElementsAre(::testing::MatchesRegex("row\\{code=3000,stat=[0-9]+\\}s\\.png")));
  EXPECT_EQ(Describe(Serve(Request("treedata", TreeRequest("mediadir")))).size(), 3u);
}

TEST_F(FileCommandTest, SpecialPricesLeaveTheSharedCatalogueAlone) {
  WriteGoldenTables();
  RebuildCatalogue(context_);
  const TMenuList& menu = *context_.menu;
  ASSERT_TRUE(menu.Items(menu.FindProduct("01")).IsSet);
  // Taken before the request, so that a handler that filters or reorders the shared list in place
  // is caught.
  std::string first = menu.Items(0).GdsCode;
  int count = menu.Count();
  // The loader gives every dish the ordinary price kind, so no dish is a special price.
  EXPECT_THAT(Describe(Serve(Request("treedata", TreeRequest("shitj")))), ElementsAre());
  EXPECT_EQ(menu.Count(), count);
  EXPECT_EQ(menu.Items(0).GdsCode, first);
  EXPECT_TRUE(menu.Items(menu.FindProduct("01")).IsSet);
  EXPECT_TRUE(menu.Items(menu.FindProduct("02")).IsSet);
}

}  // namespace
}  // namespace gateway
