// Reservations and member cards: the request files byte for byte and the reply halves from canned replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "gateway/core/menu/zuot_list.h"
#include "gateway/core/services/service_text.h"
#include "gateway/tests/order_fixture.h"

namespace gateway::testing {
namespace {

using ::testing::ElementsAre;

// Reservation, card, settlement and guest login requests share the two halves: Ask prepares the
// request lines, which Lines shows in UTF-8, and Answer supplies the canned reply.
class ServiceTest : public OrderFixture {
 protected:
  void SetUp() override {
    OrderFixture::SetUp();
    // A booking without a number takes it from the clock. In the DOS layout, with the date in the
    // high 16 bits and the seconds halved, 2026-12-17 10:20:31 packs to 1569804943, whose last
    // eight digits are 69804943.
    FixLocalTime();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : client_->RequestLines()) lines.push_back(shared::GbkToUtf8(line));
    return lines;
  }
};

TEST_F(ServiceTest, RequestFilesByteForByte) {
  // Column widths count GBK bytes, so 张三 takes four. The addyud line consists of number 10, name
  // 16, phone 12, meal 8, guests 3, time 17 and remark 40. With a number of eight digits and no
  // name, phone or meal, 2 + 16 + 12 + 8 = 38 spaces stand before the guest count, and 2 + 17 + 40
  // = 59 follow it.
  struct Case {
    std::string cmd, data;
    std::vector<std::string> lines;
    std::string log;
  } cases[] = {
      {"yudquery",
       "<param1>A,,B</param1><param2>2024-05-01</param2>",
       {"YDHZ P01", "20240501  PDA0001 ", "B         ", "A           "},
       "预定信息[20240501"},
      {"yudquery",
       "<param1>A</param1><param2>20240501</param2>",
       {"YDHZ P01", "20240501  PDA0001 ", "          ", "A           "},
       "预定信息[20240501"},
      {"addyud",
       "<a>w1</a><b/><c/><d>R0001</d><e>A01</e><grmc>张三</grmc><lxdh>13800000000</lxdh><ydlx>午餐</ydlx>"
       "<rens>12</rens><jcsj>2026-12-17 12:00</jcsj><beiz>靠窗</beiz>",
       {"YD   P01", "A01  PDA0001 ",
        "R0001     张三" + std::string(12, ' ') + "13800000000 午餐    12 2026-12-17 12:00 靠窗" +
            std::string(36, ' ')},
       "客户预订[张三"},
      // No number: the last 8 digits of the packed local time 2026-12-17 10:20:31.
      {"addyud",
       "<a>w1</a><b/><c/><d/><e>A01</e><rens>2</rens>",
       {"YD   P01", "A01  PDA0001 ", "69804943" + std::string(38, ' ') + "2" + std::string(59, ' ')},
       "客户预订["},
      {"yudinfo", "<a/><b/><c/><d>R1</d><e>B02</e>", {"THYD P01", "B02  PDA0001 "}, "预定信息[B02"},
      {"yudopen",
       "<a/><b/><c/><d>R1</d><e/><param3>w1</param3><param4>备注</param4>",
       {"YDDD P01", "1 R1      PDA0001 ", "w1   备注                "},
       "预定抵达"},
      {"cardxiaof",
       "<a/><b>A01</b><cardid>8800123</cardid><pass>secret</pass>",
       {"ZTDK P01", "A01     8800123        PDA0001 ", "secret"},
       "桌台:A01  读卡:8800123"},
      {"jies",
       "<a/><b>A01</b><c>X9</c><d/><e/><f><card uid=\"M1\" fk=\"100.5\" cardid=\"8800123\"/>"
       "<card uid=\"M2\" fk=\"20\" cardid=\"8800124\"/></f>",
       {"DKJZ P01", "A01     PDA0001 ", "M1      100.5    8800123        ",
        "M2      20       8800124        "},
       "结账:X9 刷卡:100.5 刷卡:20"},
      {"jies", "<a/><b>A01</b><c>X9</c>", {"DKJZ P01", "A01     PDA0001 "}, "结账:X9"},
      {"phonenumber",
       "<a/><b>A01</b><number>13800000000</number>",
       {"ZTSJ P01", "A01     13800000000 PDA0001 "},
       "手机登录[13800000000]"},
  };
  // Further rules shown by the cases: yudquery drops the dashes from the date and writes the part
  // after the two commas before the part in front of them, leaving it blank when there is none.
  // Each card in jies adds one request line and one amount to the log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.data);
    ASSERT_FALSE(Ask(c.cmd, c.data));
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(LogText(), c.log);
  }
}

TEST_F(ServiceTest, ValuesTooLongForTheirColumnAreRefused) {
  // Each value is one character too long for its column: four digits for a guest count of three,
  // sixteen for a card number of fifteen, ten for an amount of nine. The value is refused, not
  // cut, since a shortened amount or card number would mean something else.
  const char* cases[][2] = {
      {"addyud", "<a/><b/><c/><d>1</d><e>A01</e><rens>1234</rens>"},
      {"cardxiaof", "<a/><b>A01</b><cardid>1234567890123456</cardid>"},
      {"jies", "<a/><b>A01</b><c/><d/><e/><f><card uid=\"M1\" fk=\"1234567890\" cardid=\"1\"/></f>"},
      {"jies", "<a/><b>A01</b><c/><d/><e/><f><card uid=\"M1\" fk=\"1\" cardid=\"1234567890123456\"/></f>"},
  };
  for (const auto& [cmd, data] : cases) {
    SCOPED_TRACE(cmd);
    // True means that the request is finished at once. No request lines exist, so nothing waits
    // for the back office.
    EXPECT_TRUE(Ask(cmd, data));
    EXPECT_TRUE(client_->RequestLines().empty());
    EXPECT_THAT(ErrorMessage(), ::testing::HasSubstr("数值超出长度"));
  }
}

TEST_F(ServiceTest, ReservationListWithSummaryAndShortLines) {
  ASSERT_FALSE(Ask("yudquery", "<param1>A</param1><param2>2026-12-17</param2>"));
  // The fields are cut by column, with widths in GBK bytes. After the time come the table, the
  // isrx flag and the remark.
  const std::string line = "R0001     张三            13800000000 午餐    12 2026-12-17 12:00 A01  1 靠窗";
  // The line after the code is the summary, which goes to both msg and the log. "12345" is too
  // short to be a reservation and the last line is blank, so both are skipped and one yud remains.
  Answer({"YDHZ", "共2条 总人数12", line, "12345", G("    ")});
  XmlNode data = Data();
  EXPECT_EQ(Text(data.child("msg")), "共2条 总人数12");
  ASSERT_EQ(std::distance(data.children("yud").begin(), data.children("yud").end()), 1);
  XmlNode yud = data.child("yud");
  EXPECT_EQ(Text(yud), "R0001");
  EXPECT_EQ(Attr(yud, "grmc"), "张三");
  EXPECT_EQ(Attr(yud, "lxdh"), "13800000000");
  EXPECT_EQ(Attr(yud, "rens"), "12");
  EXPECT_EQ(Attr(yud, "jcsj"), "2026-12-17 12:00");
  EXPECT_EQ(Attr(yud, "desk"), "A01");
  EXPECT_EQ(Attr(yud, "isrx"), "1");
  EXPECT_EQ(Attr(yud, "beiz"), "靠窗");
  EXPECT_EQ(LogText(), "共2条 总人数12");
}

TEST_F(ServiceTest, AOneLineReplyEndsAReservationRequestWithoutAnswer) {
  for (const char* cmd : {"yudquery", "addyud", "yudinfo", "yudopen"}) {
    SCOPED_TRACE(cmd);
    ASSERT_FALSE(Ask(cmd, "<a/><b/><c/><d>1</d><e>A01</e>"));
    // Asking the client for the code it expects lets one loop serve all four commands. The reply
    // then has the right code and nothing after it, so the exception comes from the missing lines.
    const std::string code = client_->ExpectedReplyCode();
    client_->SetReplyLines({code});
    EXPECT_THROW(client_->ProcessBackOfficeReply(), std::runtime_error);
  }
}

TEST_F(ServiceTest, ReservationInfoWithPreorderedDishMarks) {
  ASSERT_FALSE(Ask("yudinfo", "<a/><b/><c/><d>R1</d><e>B02</e>"));
  // Name, phone, date, time and guest count come first, one per line and trimmed, and dishes start
  // after them. That makes six lines with the code, the least a full answer needs. A dish line
  // holds the code in eight columns, the quantity in five, four columns of marks, then the request
  // text.
  Answer({"THYD", "王先生 ", "13900000000", "2026-12-17", "12:00", " 6 ", "01001   2    1!! 少辣",
          "01002   1    %   ", "01003   3    1%$ "});
  XmlNode data = Data();
  XmlNode yud = data.child("yud");
  EXPECT_EQ(Text(yud), "R1");
  EXPECT_EQ(Attr(yud, "deskid"), "B02");
  EXPECT_EQ(Attr(yud, "grmc"), "王先生");
  EXPECT_EQ(Attr(yud, "rens"), "6");
  EXPECT_TRUE(data.child("bz"));
  EXPECT_EQ(Text(data.child("desk").child("row")), "B02");
  EXPECT_EQ(Attr(data.child("desk").child("row"), "rens"), "6");
  std::vector<std::string> rows;
  for (XmlNode row : data.child("caip").children("row"))
    rows.push_back(Text(row) + "|" + Attr(row, "qty") + "|" + Attr(row, "kw") + "|" + Attr(row, "Exp") + "|" +
                   Attr(row, "fs"));
  // After a leading 1, the marks !! give fs 4, and %$ gives Exp 1 with fs 7. In the second dish
  // the % stands in the first mark column, where the others have their 1, and sets neither.
  EXPECT_THAT(rows, ElementsAre("01001|2|少辣||4", "01002|1|||", "01003|3||1|7"));

  // Fewer than six lines: an empty answer, no error.
  ASSERT_FALSE(Ask("yudinfo", "<a/><b/><c/><d>R1</d><e>B02</e>"));
  Answer({"THYD", "无预定"});
  EXPECT_EQ(ErrorMessage(), "");
  EXPECT_FALSE(Data().child("yud"));
}

TEST_F(ServiceTest, ArrivalClearsTableStatesAndBookingSavesTheDevice) {
  // The state is set beforehand so that clearing it on arrival becomes visible.
  context_.zuots->Items(0).State = "4";
  ASSERT_FALSE(Ask("yudopen", "<a/><b/><c/><d>R1</d><e>A01</e>"));
  Answer({"YDDD", "预定抵达"});
  EXPECT_EQ(Text(Data().child("xiaofid")), "A01");
  EXPECT_EQ(Text(Data().child("deskid")), "A01");
  EXPECT_EQ(context_.zuots->Items(0).State, "");
  ASSERT_FALSE(Ask("yudopen", "<a/><b/><c/><d>R1</d><e>A01</e>"));
  Answer({"YDDD", "桌台已占用", "请换台"});
  EXPECT_EQ(ErrorMessage(), "桌台已占用请换台");

  const fs::path devices = TMobileMgr::DeviceListFile(folder_.path(), 0);
  // Deleting the list first makes its presence at the end proof that this booking wrote it.
  fs::remove(devices);
  ASSERT_FALSE(Ask("addyud", "<a>w1</a><b/><c/><d>1</d><e>A01</e>"));
  Answer({"YD", "预订成功"});
  EXPECT_EQ(Text(Data().child("desk")), "A01");
  EXPECT_EQ(Attr(Data().child("desk"), "waiter"), "w1");
  EXPECT_EQ(Text(Data().child("msg")), "预订成功");
  EXPECT_TRUE(fs::exists(devices));
}

TEST_F(ServiceTest, CardReadAnswers) {
  const std::string data = "<a/><b>A01</b><c>X9</c><cardid>8800123</cardid>";
  ASSERT_FALSE(Ask("cardxiaof", data));
  // The leading digit is cut off and the text trimmed before it is shown to the user.
  Answer({"ZTDK", "2 卡已挂失 "});
  EXPECT_EQ(ErrorMessage(), "卡已挂失");

  ASSERT_FALSE(Ask("cardxiaof", data));
  // A leading 0 is not enough for an answer. Without the card line the reply is incomplete, and
  // its lines are joined into the error text 0A01.
  Answer({"ZTDK", "0", "A01"});
  EXPECT_EQ(ErrorMessage(), "0A01");

  // The request names no table, so the A01 found in deskid below must come from the reply.
  ASSERT_FALSE(Ask("cardxiaof", "<a/><b/><c>X9</c><cardid>8800123</cardid>"));
  // The bill line holds the table in eight columns and three amounts in nine each. The card line
  // holds the number in fifteen, the balance in nine and the type in ten bytes, and the rest is
  // the holder's name.
  Answer({"ZTDK", "0", "A01     " + std::string("   120.00") + "    10.00" + "   110.00",
          "8800123        " + std::string("   500.00") + "金卡      " + "李四"});
  XmlNode reply = Data();
  EXPECT_EQ(Attr(reply.child("card"), "jine"), "500.00");
  EXPECT_EQ(Attr(reply.child("card"), "type"), "金卡");
  EXPECT_EQ(Attr(reply.child("card"), "cust"), "李四");
  EXPECT_EQ(Attr(reply.child("jies"), "amt"), "120.00");
  EXPECT_EQ(Attr(reply.child("jies"), "rbtamt"), "10.00");
  EXPECT_EQ(Attr(reply.child("jies"), "jine"), "110.00");
  EXPECT_EQ(Text(reply.child("stat")), "0");
  EXPECT_EQ(Text(reply.child("deskid")), "A01");
  EXPECT_EQ(LogText(), "桌台:  读卡:8800123余额:500.00");
}

TEST_F(ServiceTest, SettlementAndGuestLogin) {
  ASSERT_FALSE(Ask("jies", "<a/><b>A01</b><c>X9</c>"));
  // On success the lines are joined into one html text. On refusal the error starts with the
  // request's log text.
  Answer({"DKJZ", "<b>结账完成</b>", "<p>谢谢</p>"});
  EXPECT_EQ(Text(Data().child("html")), "<b>结账完成</b><p>谢谢</p>");
  ASSERT_FALSE(Ask("jies", "<a/><b>A01</b><c>X9</c>"));
  Answer({"DKJZ", "余额不足，结账失败"});
  EXPECT_EQ(ErrorMessage(), "结账:X9余额不足，结账失败");

  ASSERT_FALSE(Ask("phonenumber", "<a>w1</a><b/><number>138</number>"));
  // The first line holds a flag, the table in eight columns and the guest count, which keeps its
  // leading zero. Dish lines follow with the same columns as in yudinfo, and a single ! gives fs
  // 1.
  Answer({"ZTSJ", "1 A01     04", "01001   2    1!  少辣"});
  XmlNode data = Data();
  EXPECT_EQ(Text(data.child("desk")), "A01");
  EXPECT_EQ(Attr(data.child("desk"), "rens"), "04");
  EXPECT_EQ(Attr(data.child("desk"), "waiter"), "w1");
  EXPECT_EQ(Attr(data.child("desk"), "state"), "6");
  EXPECT_EQ(Attr(data.child("row"), "id"), "2");
  EXPECT_EQ(Attr(data.child("row"), "gds"), "01001");
  EXPECT_EQ(Attr(data.child("row"), "fs"), "1");
  EXPECT_EQ(LogText(), "手机登录[138]登录桌台");
  ASSERT_FALSE(Ask("phonenumber", "<a>w1</a><b/><number>138</number>"));
  Answer({"ZTSJ", "0 未找到"});
  // Unlike the card refusal above, the leading 0 stays in the message.
  EXPECT_EQ(ErrorMessage(), "手机登录[138]0 未找到");
}

}  // namespace
}  // namespace gateway::testing
