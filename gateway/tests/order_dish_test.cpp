/*
 * Checks the dish commands, ordering, paying with an order, returning, hastening, giving free and
 * confirming a weight, mainly by the exact bytes of the request lines. As Ask() returns false
 * while a request waits for the back office, a test then checks the lines and may feed a reply to
 * Answer(); true means the reply is already complete. Settings() switches between line layouts,
 * and the columns are counted in GBK bytes. The last tests cover the menu switch, which rebuilds
 * the catalogue in context_, and an empty reply.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "gateway/tests/order_fixture.h"

namespace gateway::testing {
namespace {

using ::testing::HasSubstr;

std::string B(int n) {
  return std::string(n, ' ');
}
// A GBK text followed by blanks up to `width` bytes (for the Chinese units in the expectations).
std::string W(std::string_view utf8, int width) {
  // The text must not be wider than the column: a negative count would turn into a huge size and
  // std::string would throw.
  std::string text = G(utf8);
  return text + B(width - static_cast<int>(text.size()));
}

const std::string kMark = "16:00:01 ";  // the 16th, first dish number 1

class DishOrderTest : public OrderFixture {
 protected:
  // An adddish request for table A01 by waiter w1 with these dish elements.
  bool Order(const std::string& dishes, const std::string& desk = "A01") {
    // An empty desk gives the request of a device on which no table was chosen.
    return Ask("adddish", "<desk>" + desk + "</desk><n/><waiter>w1</waiter><n/><list>" + dishes + "</list>");
  }
  // A set meal as the device sends it: the head has Set="1" and asks for the catalogue price with
  // -1, and its dishes follow with price 0. In the request lines the head carries "A" and each of
  // its dishes "01" at byte 32.
  static constexpr const char* kSetOrder =
      "<dish uid=\"4\" gds=\"09001\" qty=\"1\" danw=\"套\" price=\"-1\" Set=\"1\" Exp=\"1\"/>"
      "<dish uid=\"5\" gds=\"01001\" qty=\"1\" danw=\"份\" price=\"0\" Exp=\"1\"/>"
      "<dish uid=\"6\" gds=\"01002\" qty=\"1\" danw=\"份\" price=\"0\" Exp=\"1\"/>";
};

TEST_F(DishOrderTest, MixedOrderWritesTheRequestFileByteForByte) {
  // The first three dishes cover the price rules: -1 is replaced by the catalogue price (38 and
  // 6.80), any other price such as 12.5 is sent as given. A surcharge of 0 leaves its column
  // blank, while 2 is written.
  ASSERT_FALSE(
      Order("<dish uid=\"1\" gds=\"01001\" qty=\"2\" danw=\"份\" price=\"-1\" tasteid=\"少辣,不要葱\" "
            "chucfs=\"1\"/>"
            "<dish uid=\"2\" gds=\"01003\" qty=\"3\" danw=\"两\" price=\"-1\" addamt=\"0\"/>"
            "<dish uid=\"3\" gds=\"77777\" qty=\"1\" danw=\"份\" price=\"12.5\" addamt=\"2\"/>" +
            std::string(kSetOrder)));
  const std::string desk = "A01     ";
  // A dish line is 72 bytes: table 8, code 6, quantity 5, taste 13, set 3, serving 2, mark 9,
  // price 9, unit 8, surcharge 9. So taste starts at byte 19, set at 32, mark at 37, price at 46
  // and surcharge at 63, the offsets the other tests cut at. Each line, the last one too, ends
  // with CR LF.
  const std::string expected =
      "DC   P01\r\n" +                            //
      desk + "PDA000" + B(23) + kMark + "\r\n" +  // table, device, order mark
      desk + "01001 2    101,102      " + B(3) + "1 " + kMark + "38       " + W("份", 8) + B(9) + "\r\n" +
      desk + "01003 3    " + B(13) + B(3) + B(2) + kMark + "6.80     " + W("两", 8) + B(9) + "\r\n" + desk +
      "77777 1    " + B(13) + B(3) + B(2) + kMark + "12.5     " + W("份", 8) + "2        \r\n" + desk +
      "09001 1    " + B(13) + "A  " + B(2) + kMark + "88       " + W("套", 8) + B(9) + "\r\n" + desk +
      "01001 1    " + B(13) + "01 " + B(2) + kMark + "0        " + W("份", 8) + B(9) + "\r\n" + desk +
      "01002 1    " + B(13) + "01 " + B(2) + kMark + "0        " + W("份", 8) + B(9) + "\r\n";
  EXPECT_EQ(T1(), expected);
  EXPECT_EQ(client_->ExpectedReplyCode(), "DC");
  EXPECT_EQ(LogText(), "点单01001,01003,77777,09001,01001,01002,");
}

TEST_F(DishOrderTest, SetHeadStaysOutWhenSetHeadsAreNotSent) {
  Settings({"套餐头=NO"});
  ASSERT_FALSE(Order(kSetOrder));
  const std::vector<std::string>& lines = client_->RequestLines();
  // Code line, table line and the two dishes. They keep the "01" of their set although the head
  // line is gone.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].substr(8, 6), "01001 ");
  EXPECT_EQ(lines[2].substr(32, 3), "01 ");
  EXPECT_EQ(lines[3].substr(8, 6), "01002 ");
  EXPECT_EQ(lines[3].substr(32, 3), "01 ");
}

TEST_F(DishOrderTest, NewAddDishEndsTheLineWithSurchargeAndSecondQuantity) {
  const std::string dish =
      "<dish uid=\"1\" gds=\"01001\" qty=\"1\" qty2=\"2\" danw=\"份\" price=\"9\" addamt=\"1.5\"/>";
  ASSERT_FALSE(Order(dish));
  EXPECT_EQ(client_->RequestLines()[2].substr(63), "1.5      ");

  Settings({"NewAddDish=YES"});
  ASSERT_FALSE(Order(dish));
  // The setting divides the last nine bytes into six for the surcharge and three for the second
  // quantity. Without it qty2 is ignored.
  EXPECT_EQ(client_->RequestLines()[2].substr(63), "1.5   2  ");
}

TEST_F(DishOrderTest, LongTasteIsCutInItsColumnAndRepeatedWholeAtTheEnd) {
  ASSERT_FALSE(Order(
      "<dish uid=\"1\" gds=\"01001\" qty=\"1\" danw=\"份\" price=\"9\" tasteid=\"少辣,不要葱,A12,B34\"/>"));
  const std::string& line = client_->RequestLines()[2];
  // The mapped taste "101,102,A12,B34" has 15 bytes and its column 13, so the column loses "34".
  // The full text is added after the last column, which leaves the fixed columns where they were.
  EXPECT_EQ(line.substr(19, 13), "101,102,A12,B");
  EXPECT_THAT(line, ::testing::EndsWith(B(9) + " 101,102,A12,B34"));
}

TEST_F(DishOrderTest, TasteMappingKeepsUnknownNamesAndStripsBlanksAndLineEnds) {
  ASSERT_FALSE(Order(
      "<dish uid=\"1\" gds=\"01001\" qty=\"1\" danw=\"份\" price=\"9\" tasteid=\"少辣,,多 醋&#13;&#10;\"/>"));
  // The empty entry between the commas disappears, 少辣 becomes 101, and the unknown name stays,
  // without its blank and line end. That makes 4 + 4 bytes, filled up to 13.
  EXPECT_EQ(client_->RequestLines()[2].substr(19, 13), W("101,多醋", 13));
  EXPECT_EQ(client_->RequestLines().size(), 3u);
}

TEST_F(DishOrderTest, TasteLosesItsCommasBesideTheOtherOrderProgram) {
  TempFolder::File(folder_.path() / "Harbelt.exe", "");
  // The empty file is enough to change the format, but it is created after the fixture was set up,
  // so Refresh() has to run before the order.
  gateway_.harbelt->Refresh();
  ASSERT_FALSE(
      Order("<dish uid=\"1\" gds=\"01001\" qty=\"1\" danw=\"份\" price=\"9\" tasteid=\"少辣,不要葱\"/>"));
  EXPECT_EQ(client_->RequestLines()[2].substr(19, 13), "101102       ");
}

TEST_F(DishOrderTest, OrderWithoutTableIsRefusedWithoutTheBackOffice) {
  ASSERT_TRUE(Order("<dish uid=\"1\" gds=\"01001\" qty=\"1\"/>", ""));
  EXPECT_EQ(ErrorMessage(), "没有台号，请选择桌台后下单！");
}

TEST_F(DishOrderTest, NumberTooLongForItsColumnIsRefusedNotCut) {
  // One digit too many for each column: six for the quantity (5), ten for the price (9) and the
  // surcharge (9). A cut number would still look valid, 123456 becoming 12345, hence the refusal.
  for (const char* attributes : {"qty=\"123456\" price=\"9\"", "qty=\"1\" price=\"1234567890\"",
                                 "qty=\"1\" price=\"9\" addamt=\"1234567890\""}) {
    ASSERT_TRUE(Order("<dish uid=\"1\" gds=\"01001\" danw=\"份\" " + std::string(attributes) + "/>"))
        << attributes;
    EXPECT_THAT(ErrorMessage(), HasSubstr("数值超出长度")) << attributes;
    EXPECT_TRUE(client_->RequestLines().empty());
  }
}

TEST_F(DishOrderTest, AcceptedOrderAnswersTheTableAndSavesTheDeviceCounter) {
  ASSERT_FALSE(Order(
      "<dish uid=\"1\" gds=\"01001\" qty=\"1\" price=\"9\"/><dish uid=\"2\" gds=\"01002\" qty=\"1\"/>"));
  // Text after the code in the first line does not stop the reply from being recognised.
  Answer({"DC   0028", "下单成功", "共2道"});
  XmlNode data = Data();
  EXPECT_EQ(Text(data.child("desk")), "A01");
  EXPECT_EQ(Attr(data.child("desk"), "waiter"), "w1");
  EXPECT_TRUE(data.child("desk").attribute("bill"));
  EXPECT_EQ(Text(data.child("msg")), "下单成功共2道");

  // A second manager loads the list from disk, which proves that the counter was saved and not
  // just changed in memory.
  TMobileMgr reread(TMobileMgr::DeviceListFile(folder_.path(), 0));
  reread.Load();
  reread.SelectDevice(kPdaUid);
  // The counter starts at 1 and the order had two dishes: 1 + 2 = 3.
  EXPECT_EQ(reread.DishCountText(), "3");
}

TEST_F(DishOrderTest, RefusedOrderCarriesTheBackOfficeWords) {
  ASSERT_FALSE(Order("<dish uid=\"1\" gds=\"01001\" qty=\"1\" price=\"9\"/>"));
  Answer({"DC", "桌台未开", "请先开台"});
  EXPECT_EQ(ErrorMessage(), "桌台未开请先开台");
}

TEST_F(DishOrderTest, PayAndOrderLineTwoCarriesPaymentFields) {
  const std::string head =
      "<desk>B02</desk><n>T1</n><waiter>w1</waiter><n/><n/><n/><list>"
      "<dish uid=\"1\" gds=\"01001\" qty=\"1\" danw=\"份\" price=\"-1\"/></list>"
      "<cash>100</cash><pay>76.5</pay>";
  ASSERT_FALSE(Ask("payadddish", head + "<cardid>C778</cardid>"));
  EXPECT_EQ(client_->RequestLines()[0], "DCJZ P01");
  // Line two is table 8, device 8, cash 7, amount to pay 10, the second request field 4, mark 9,
  // then the card number in 12.
  EXPECT_EQ(client_->RequestLines()[1], "B02     PDA0001 100    76.5      T1  " + kMark + "C778        ");
  // No catalogue price for "-1" here.
  EXPECT_EQ(client_->RequestLines()[2].substr(46, 9), "-1       ");
  EXPECT_EQ(LogText(), "结账下单01001,");

  ASSERT_FALSE(Ask("payadddish", head + "<paymode>WX</paymode><buyer>b</buyer><oid>o1</oid>"));
  // With a payment mode the end of the line changes: mode 8, buyer 30 and order id 30 bytes take
  // the place of the card number.
  EXPECT_EQ(client_->RequestLines()[1],
            "B02     PDA0001 100    76.5      T1  " + kMark + "WX      b" + B(29) + "o1" + B(28));

  // Eight digits do not fit into the seven bytes for cash.
  ASSERT_TRUE(Ask("payadddish",
                  "<desk>B02</desk><n>T1</n><waiter>w1</waiter><n/><n/><n/><list/>"
                  "<cash>12345678</cash>"));
  EXPECT_THAT(ErrorMessage(), HasSubstr("数值超出长度"));

  ASSERT_TRUE(Ask("payadddish", "<desk/>"));
  EXPECT_EQ(ErrorMessage(), "请重新选择桌台后下单！");
}

TEST_F(DishOrderTest, PayAndOrderReplyLogPutsALineFeedBeforeEachLine) {
  ASSERT_FALSE(Ask("payadddish", "<desk>B02</desk><n/><waiter>w1</waiter><n/><n/><n/><list/>"));
  Answer({"DCJZ", "结账成功", "找零0"});
  // In adddish the reply lines are joined with nothing between them, as in 下单成功共2道; here each one
  // is preceded by a line feed.
  EXPECT_EQ(Text(Data().child("msg")), "\n结账成功\n找零0");
}

TEST_F(DishOrderTest, ReturnWritesMinusTheQuantity) {
  ASSERT_FALSE(Ask("deldish",
                   "<desk>A01</desk><n/><waiter>w1</waiter><n/><list>"
                   "<d><c>01001</c><u>12</u><n>宫保鸡丁</n><q>2</q><x/><r>上错了</r></d>"
                   "<d><c>01002</c><u>13</u><n>鱼香肉丝</n><q>0.5</q><x/><r/></d></list>"));
  // The time column is built from the uid of the dish, 12 giving 16:00:12, so each line points at
  // the dish being returned. The reason has 11 bytes: 上错了 takes 6 and 5 blanks follow, and an
  // empty reason leaves all 11 blank.
  EXPECT_EQ(T1(),
            "TC   P01\r\n"
            "A01     01001      -2       " +
                B(5) + W("上错了", 11) +
                "PDA0001 16:00:12\r\n"
                "A01     01002      -0.5     " +
                B(5) + B(11) + "PDA0001 16:00:13\r\n");
  EXPECT_EQ(LogText(), "退单宫保鸡丁-2,鱼香肉丝-0.5,");

  Answer({"TC", "退菜完成"});
  EXPECT_EQ(Text(Data().child("msg")), "退菜完成");
  EXPECT_EQ(Text(Data().child("desk")), "A01");
}

TEST_F(DishOrderTest, ReturnOfAQuantityThatIsNoNumberIsRefused) {
  // "two" has no negative to write, so the return stops before anything is sent.
  ASSERT_TRUE(Ask("deldish",
                  "<desk>A01</desk><n/><waiter>w1</waiter><n/><list>"
                  "<d><c>01001</c><u>12</u><n>x</n><q>two</q></d></list>"));
  EXPECT_THAT(ErrorMessage(), HasSubstr("数量错误"));
}

TEST_F(DishOrderTest, HastenSubTypeChoosesTheOperation) {
  struct Case {
    std::string kind;
    std::vector<std::string> lines;
  };
  // The text in k selects the operation, and anything not listed, even an empty text, is an
  // ordinary CPCC. 整桌催菜 contains 催菜 but must get its own code, with the device in place of the
  // dish number. Only the two 催菜 operations send the text itself as a third line.
  const Case cases[] = {
      {"停品计时", {"TPJS P01", "A01     N77       "}},
      {"划菜", {"GT   P01", "A01     N77     "}},
      {"勾挑", {"GT   P01", "A01     N77     "}},
      {"整桌催菜", {"ZZCC P01", "A01     PDA0001 ", G("整桌催菜")}},
      {"催菜", {"CPCC P01", "A01     N77     ", G("催菜")}},
      {"", {"CPCC P01", "A01     N77     ", ""}},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(Ask("hasten", "<w>w1</w><n>N77</n><d>A01</d><x/><y/><k>" + c.kind + "</k>")) << c.kind;
    EXPECT_EQ(client_->RequestLines(), c.lines) << c.kind;
    EXPECT_EQ(LogText(), " 通知, 编号[N77] , 操作员[w1]");
  }
  // Answers the last request of the loop, the one with the empty text. After the reply the log
  // holds only the words of the back office.
  Answer({"CPCC", "催菜完成"});
  EXPECT_TRUE(Data().child("xiaofmxid"));
  EXPECT_EQ(LogText(), "催菜完成");
}

TEST_F(DishOrderTest, GiveFreeLineDependsOnNewZengs) {
  const std::string request = "<w>w1</w><d>A01</d><n/><c>01001</c><r>R1</r><qty>2</qty>";
  ASSERT_FALSE(Ask("rebatedish", request));
  EXPECT_EQ(client_->RequestLines()[1], "A01     01001 R1   w1    ");

  Settings({"NewZengs=YES"});
  ASSERT_FALSE(Ask("rebatedish", request));
  // With NewZengs the line has the columns of a return in deldish up to the device (code 11,
  // quantity 9, 5 blanks, reason 11), but the quantity stays positive and no time follows.
  EXPECT_EQ(client_->RequestLines()[1], "A01     01001      2        " + B(5) + "R1         PDA0001 ");
  ASSERT_FALSE(Ask("rebatedish", "<w>w1</w><d>A01</d><n/><c>01001</c><r>R1</r><qty>x</qty>"));
  // A quantity that is no number is sent as -1 here, whereas deldish refuses it.
  EXPECT_EQ(client_->RequestLines()[1].substr(19, 9), "-1       ");

  Answer({"CPZS", "赠送成功"});
  EXPECT_EQ(ErrorMessage(), "");
  EXPECT_TRUE(Data().child("waiterid"));
}

TEST_F(DishOrderTest, WeightConfirmationLooksForSuccessInTheWholeReply) {
  ASSERT_FALSE(Ask("modifyqty", "<w>w1</w><d>A01</d><n/><a>X1</a><b>1.25</b>"));
  EXPECT_EQ(client_->RequestLines()[1], "A01     X1" + B(20) + "1.25    ");
  Answer({"ZLQR", "称重", "确认完成"});
  EXPECT_EQ(Text(Data().child("deskid")), "A01");
  EXPECT_EQ(LogText(), "重量确认称重确认完成");
}

TEST_F(DishOrderTest, MenuSwitchRebuildsTheCatalogueWithItsSetMeals) {
  // The new table has neither 01002 nor the old prices, so the checks below can pass only if the
  // catalogue was really rebuilt.
  folder_.Table("菜品表.TXT",
                {DishLine({.code = "01001", .name = "宫保鸡丁", .price = "40.00", .unit = "份"}),
                 DishLine({.code = "09001", .name = "商务套餐", .price = "88.00", .unit = "套"})});
  ASSERT_TRUE(Ask("setcaipu", "<id>2</id>"));
  EXPECT_EQ(Text(Data().child("caipuid")), "2");
  EXPECT_EQ(LogText(), "设置菜谱 2完成!");
  const TMenuList& menu = *context_.menu;
  const int set = menu.FindProduct("09001");
  ASSERT_GE(set, 0);
  EXPECT_TRUE(menu.Items(set).IsSet);
  // The rebuild has to run the set-meal step again too: this letter is the "A" that marks a set
  // head in the order lines.
  EXPECT_EQ(menu.Items(set).Category4, "A");
  EXPECT_EQ(menu.Items(menu.FindProduct("01001")).Price().ToString(), "40");
  EXPECT_EQ(menu.FindProduct("01002"), -1);
}

TEST_F(DishOrderTest, MenuSwitchWithoutReadableDishTableAnswersCode117) {
  std::filesystem::remove(folder_.txt() / "菜品表.TXT");
  // The file must be removed first, since a directory cannot be created under a name that is
  // taken. A directory passes a test for existence but fails when it is read as a file.
  std::filesystem::create_directory(folder_.txt() / "菜品表.TXT");  // exists, cannot be read
  ASSERT_TRUE(Ask("setcaipu", "<id>3</id>"));
  EXPECT_EQ(Text(Data().child("code")), "117");
  EXPECT_EQ(LogText(), "设置菜谱 3失败!");
}

TEST_F(DishOrderTest, MoveDishAnswersAnEmptyReply) {
  // Answered at once without the back office, and with no element at all, not even a message.
  ASSERT_TRUE(Ask("movecaip", "<a/><b/><c/><d/><e/>"));
  EXPECT_FALSE(Data().first_child());
}

}  // namespace
}  // namespace gateway::testing
