/*
 * Runs the table commands of a handheld device: table states, bill query, opening, moving, merging
 * and clearing. Ask() returns true when the reply is complete at once and false when request lines
 * wait for the back office; in that case the test checks RequestLines(), passes the reply lines to
 * Answer() and only then reads Data(), ErrorMessage() or LogText(). The room list in context_ is
 * shared state: state queries update it, and a bill query looks at it before it asks the back
 * office.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/menu/zuot_list.h"
#include "gateway/tests/order_fixture.h"

namespace gateway::testing {
namespace {

using ::testing::ElementsAre;

class DeskTest : public OrderFixture {
 protected:
  // Gives "?" for a code that is not in the list, so that a missing room shows up as a failed
  // comparison and not as a read at a negative index.
  std::string RoomState(std::string_view code) const {
    const int index = context_.zuots->Find(code);
    return index < 0 ? "?" : context_.zuots->Items(index).State;
  }
  // The code must be in the room list, because the index from Find() is used unchecked.
  void SetRoomState(std::string_view code, std::string state) {
    context_.zuots->Items(context_.zuots->Find(code)).State = std::move(state);
  }
  // Each `desk` element as "f1 f2 f8".
  std::vector<std::string> Desks() {
    std::vector<std::string> desks;
    for (XmlNode desk : Data().children("desk")) {
      desks.push_back(Attr(desk, "f1") + " " + Attr(desk, "f2") + " " + Attr(desk, "f8"));
    }
    return desks;
  }
  // Column positions count from 1: the code fills 1 to 5, the name starts at 6 and the quantity at
  // 26.
  void SoldOut() { folder_.Table("沽清表.TXT", {Columns({{1, "01002"}, {6, "鱼香肉丝"}, {26, "3"}})}); }
};

TEST_F(DeskTest, TableStatesFromTheStateFileAreAnsweredLocally) {
  folder_.Table(
      "餐台状态表.TXT",
      {G("总台数3 开台1 空闲1 预订1 已结账0 合计"),  // summary: "总", over 30 bytes, among the first two
       G("A01 开台"), G("5 预订"), Columns({{1, "0005"}, {5, "已结账"}, {15, "09"}}),
       Columns({{1, "0005"}, {5, "空闲"}, {15, "07"}}), G("Z99 开台"), G("B02 空台")});
  ASSERT_TRUE(Ask("deskstate", ""));
  // A trailing blank means an empty f8. The short code 5 is reported as room 0005. The lines with
  // 空闲 or 空台 give no desk element, and neither does Z99, although its line reads like that of A01.
  EXPECT_THAT(Desks(), ElementsAre("A01 6 ", "0005 4 ", "0005 09 已结账"));
  XmlNode data = Data();
  EXPECT_EQ(Text(data.child("ScaleMid")), "1");
  EXPECT_EQ(Text(data.child("ScaleLarge")), "1");
  EXPECT_EQ(Text(data.child("msg")), "总台数3 开台1 空闲1 预订1 已结账0 合计");
  EXPECT_TRUE(data.child("desk").attribute("f6"));
  EXPECT_EQ(RoomState("A01"), "6");
  // Three lines concern this room and the last one, 空闲, decides the state that stays in the list.
  EXPECT_EQ(RoomState("0005"), "3");
  EXPECT_EQ(RoomState("B02"), "3");
  EXPECT_EQ(LogText(), "刷新");
}

TEST_F(DeskTest, TableStatesThroughTheBackOffice) {
  // There is no state file in this test, so the same command now goes to the back office.
  ASSERT_FALSE(Ask("deskstate", ""));
  EXPECT_THAT(client_->RequestLines(), ElementsAre("ZZSX P01", "ZOVPDA0001"));
  EXPECT_EQ(LogText(), "桌台状态刷新");
  // The spelling 预定 leads to the same state 4 as 预订 in the state file.
  Answer({"ZZSX", "A01 开台", "B02 预定"});
  EXPECT_THAT(Desks(), ElementsAre("A01 6 ", "B02 4 "));
  EXPECT_EQ(RoomState("B02"), "4");
}

TEST_F(DeskTest, ReservedTableIsAnsweredWithoutTheBackOffice) {
  SoldOut();
  // State 4, reserved, is what keeps this query local. The sold-out list still has to be part of
  // the reply.
  SetRoomState("B02", "4");
  ASSERT_TRUE(Ask("deskdetail", "<deskid>B02</deskid>"));
  XmlNode data = Data();
  EXPECT_EQ(Text(data.child("desk")), "B02");
  EXPECT_EQ(Attr(data.child("desk"), "state"), "4");
  EXPECT_EQ(Attr(data.child("desk"), "bill"), "B02");
  EXPECT_EQ(Text(data.child("sellout").child("gds")), "01002");
  EXPECT_EQ(Attr(data.child("sellout").child("gds"), "txt"), "鱼香肉丝");
  EXPECT_EQ(Attr(data.child("sellout").child("gds"), "qty"), "3");
  EXPECT_EQ(LogText(), " 桌台状态[预订]");
}

TEST_F(DeskTest, BillBecomesRowsWithSoldOutListDishCounterAndRemark) {
  SoldOut();
  ASSERT_FALSE(Ask("updatemenu", "<deskid>A01</deskid>"));
  EXPECT_THAT(client_->RequestLines(), ElementsAre("ZDCX P01", "A01     PDA0001"));
  EXPECT_EQ(LogText(), "查询A01");
  Answer({"ZDCX", "A01 合计:76 人数:2 备注 少盐", "宫保鸡丁 2份"});
  XmlNode data = Data();
  EXPECT_EQ(Attr(data.child("desk"), "rens"), "2");
  EXPECT_EQ(Attr(data.child("desk"), "state"), "6");
  XmlNode row = data.child("row");
  EXPECT_EQ(Attr(row, "id"), "01001");
  EXPECT_EQ(Attr(row, "qty"), "2");
  EXPECT_EQ(Attr(row, "dw"), "份");
  EXPECT_EQ(Attr(row, "stat"), "2");
  // No line of this bill has a price, so the row gets the total divided by the quantity: 76 / 2 =
  // 38.
  EXPECT_EQ(Attr(row, "prc"), "38");
  EXPECT_TRUE(data.child("sellout"));
  EXPECT_EQ(Text(data.child("dishid")), "1");
  EXPECT_EQ(Text(data.child("memo")), "少盐");
}

TEST_F(DeskTest, BillRepliesThatAreNoBill) {
  SoldOut();
  ASSERT_FALSE(Ask("deskdetail", "<deskid>A01</deskid>"));
  Answer({"ZDCX", "桌台已锁定"});
  EXPECT_EQ(ErrorMessage(), "查询A01桌台已锁定");
  // A refusal ends the reply at the error: neither the sold-out list nor the dish counter follows
  // it, unlike the notice error further down.
  EXPECT_FALSE(Data().child("sellout"));
  EXPECT_FALSE(Data().child("dishid"));

  ASSERT_FALSE(Ask("deskdetail", "<deskid>A01</deskid>"));
  Answer({"ZDCX", "A01 空台"});
  // A table that is not open is no error. It is answered as a desk in state 1 with the usual
  // closing elements.
  EXPECT_EQ(Attr(Data().child("desk"), "state"), "1");
  EXPECT_TRUE(Data().child("dishid"));

  ASSERT_FALSE(Ask("deskdetail", "<deskid>A01</deskid>"));
  Answer({"ZDCX", "提示", "系统错误"});
  EXPECT_EQ(ErrorMessage(), "查询A01提示系统错误");
  EXPECT_TRUE(Data().child("sellout"));  // the closing elements follow this error

  ASSERT_FALSE(Ask("deskdetail", "<deskid>A01</deskid>"));
  Answer({"ZDCX", "没有点菜"});
  EXPECT_EQ(Attr(Data().child("desk"), "rens"), "0");
  EXPECT_EQ(LogText(), "R1：没有点菜");
}

TEST_F(DeskTest, OpenTableLinesAndReply) {
  const std::string table =
      "<n/><t><d>A01</d><g>4</g><w></w></t><param3>P3</param3><param4>生日</param4>"
      "<male>2</male><female>2</female>";
  ASSERT_FALSE(Ask("opendesk", table + "<zzld>Z9</zzld>"));
  // The columns are table 5, guests 3, waiter 6, device 10, then men and women 3 each; param4 is
  // filled up to 20 bytes. The w1 does not come from the request, whose w element is empty. The
  // last line is there only because of zzld: without it the second request below has three lines.
  EXPECT_THAT(client_->RequestLines(), ElementsAre("KT   P01", "A01  4  w1    PDA0001   2  2  ",
                                                   "P3   " + G("生日") + std::string(16, ' '), "Z9"));
  EXPECT_EQ(LogText(), "开台A01");
  Answer({"KT", "开台成功"});
  XmlNode data = Data();
  EXPECT_EQ(Text(data.child("consumeid")), "A01");
  EXPECT_EQ(Text(data.child("deskid")), "A01");
  EXPECT_EQ(Text(data.child("rens")), "4");
  EXPECT_EQ(Text(data.child("waiterid")), "w1");

  ASSERT_FALSE(Ask("opendesk", table));
  EXPECT_EQ(client_->RequestLines().size(), 3u);
  Answer({"KT", "该台已开"});
  EXPECT_EQ(ErrorMessage(), "该台已开");
}

TEST_F(DeskTest, GuestCountTooLongForItsColumnIsRefusedNotCut) {
  // The guest columns are three bytes wide. Cut to fit, 1000 guests would reach the back office as
  // 100 and 1200 as 120, so the whole command is refused and no line is written.
  const std::string cases[][2] = {
      {"opendesk", "<n/><t><d>A01</d><g>1000</g><w>w1</w></t>"},
      {"opendesk", "<n/><t><d>A01</d><g>4</g><w>w1</w></t><male>1200</male>"},
      {"opendesk", "<n/><t><d>A01</d><g>4</g><w>w1</w></t><female>1200</female>"},
      {"setdeskpeoples", "<w>w1</w><d>A01</d><b>X9</b><x/><g>1000</g>"},
  };
  for (const auto& [cmd, data] : cases) {
    ASSERT_TRUE(Ask(cmd, data)) << data;
    EXPECT_THAT(ErrorMessage(), ::testing::HasSubstr("数值超出长度")) << data;
    EXPECT_TRUE(client_->RequestLines().empty()) << data;
  }
}

TEST_F(DeskTest, TableCommandLines) {
  struct Case {
    std::string cmd, data;
    std::vector<std::string> lines;
    std::string log;
  };
  // Table codes and the device fill 8 bytes each. In param4 the CR and the LF each become a blank,
  // "a" and "b" ending up two blanks apart, because a line break inside a value would split the
  // request line.
  const Case cases[] = {
      {"changedesk",
       "<w>w1</w><f>A01</f><x/><t>B02</t>",
       {"HT   P01", "A01     B02     PDA0001 "},
       " 换台, 桌台[A01] , 换到[B02]"},
      {"setdeskpeoples",
       "<w>w1</w><d>A01</d><b>X9</b><x/><g>6</g><param3>p3</param3><param4>a&#13;&#10;b</param4>",
       {"XGTT P01", "A01     6  p3    PDA0001 ", "a  b"},
       " 修改人数, 消费[X9], 操作员[w1], 桌台[A01], 人数：6"},
      {"cleardesk", "<w>w1</w><d>A01</d>", {"TKT  P01", "A01     "}, " 清台, 操作员[w1], 桌台[A01]"},
      {"deskunion",
       "<w>w1</w><x/><y/><n>N5</n><t>B02</t>",
       {"BT   P01", "B02     N5      PDA0001 "},
       " 并桌, 编号[N5] , 操作员[w1]"},
  };
  for (const Case& c : cases) {
    // No request in this loop is answered; the exact comparison of the lines shows that each new
    // command starts from an empty request.
    ASSERT_FALSE(Ask(c.cmd, c.data)) << c.cmd;
    EXPECT_EQ(client_->RequestLines(), c.lines) << c.cmd;
    EXPECT_EQ(LogText(), c.log) << c.cmd;
  }
}

TEST_F(DeskTest, TableCommandReplies) {
  ASSERT_FALSE(Ask("changedesk", "<w>w1</w><f>A01</f><x/><t>B02</t>"));
  Answer({"HT", "换台成功"});
  EXPECT_EQ(Text(Data().child("msg")), "完成换台！");
  EXPECT_EQ(Text(Data().child("waiterid")), "w1");

  ASSERT_FALSE(Ask("setdeskpeoples", "<w>w1</w><d>A01</d><b>X9</b><x/><g>6</g>"));
  // 完成 counts as success just as 成功 does. The log keeps the text of the request and gets the
  // outcome added: ", 成功" here, the words of the back office and the command name in the refused
  // case below.
  Answer({"XGTT", "修改完成"});
  EXPECT_EQ(Text(Data().child("xiaofid")), "X9");
  EXPECT_EQ(LogText(), " 修改人数, 消费[X9], 操作员[w1], 桌台[A01], 人数：6, 成功");
  ASSERT_FALSE(Ask("setdeskpeoples", "<w>w1</w><d>A01</d><b>X9</b><x/><g>6</g>"));
  Answer({"XGTT", "人数超出"});
  EXPECT_THAT(ErrorMessage(), ::testing::EndsWith("人数超出"));  // long messages are split after 40 bytes
  EXPECT_EQ(LogText(), " 修改人数, 消费[X9], 操作员[w1], 桌台[A01], 人数：6人数超出setdeskpeoples");

  // cleardesk looks for success anywhere in the reply, the others in line 2 only.
  ASSERT_FALSE(Ask("cleardesk", "<w>w1</w><d>A01</d>"));
  Answer({"TKT", "清台", "操作完成"});
  EXPECT_EQ(Text(Data().child("deskid")), "A01");
  ASSERT_FALSE(Ask("deskunion", "<w>w1</w><x/><y/><n>N5</n><t>B02</t>"));
  Answer({"BT", "并桌", "操作完成"});
  EXPECT_EQ(ErrorMessage(), "并桌操作完成");
}

}  // namespace
}  // namespace gateway::testing
