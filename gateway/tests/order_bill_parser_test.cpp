/*
 * Feeds the text lines of a back-office bill reply to BillParser and checks the kind of reply, the
 * header values and the dish rows. The parser works on GBK bytes, so Parse() converts lines
 * written here in UTF-8, while ParseGbk() takes lines that Line::Text() has already laid out in
 * byte columns. Dish names are resolved through a lookup function over a small map.
 * SplitNumberUnit, which separates a quantity from its unit, is tested on its own at the end.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gateway/core/orders/bill_parser.h"
#include "shared/gbk.h"

namespace gateway {
namespace {

// A Chinese character is two bytes in GBK but three in UTF-8, so the column widths hold only after
// this conversion.
std::string G(std::string_view utf8) {
  return shared::Utf8ToGbk(utf8);
}
std::string Pad(std::string_view gbk, std::size_t width) {
  return shared::GbkPadRight(gbk, width);
}

// A bill line in the back office's column form: name(20) quantity and unit(8) "⊙" marks(2) price(9)
// user(10) time(8) keyword(40) row id(8).
struct Line {
  // Name, amount and keyword are written in UTF-8 and converted by Text(). The other fields go in
  // as they are and must be plain ASCII.
  std::string name, amount, marks, price, user, time, keyword, row_id;
  // Pads after the conversion, so the widths count GBK bytes. With the two bytes of ⊙ at 28, the
  // marks start at byte 30, price at 32, user at 41, time at 51, keyword at 59 and row id at 99;
  // the whole line is 107 bytes.
  std::string Text() const {
    return Pad(G(name), 20) + Pad(G(amount), 8) + G("⊙") + Pad(marks, 2) + Pad(price, 9) + Pad(user, 10) +
           Pad(time, 8) + Pad(G(keyword), 40) + Pad(row_id, 8);
  }
};

class BillParserTest : public ::testing::Test {
 protected:
  Bill Parse(std::vector<std::string> utf8_lines) const {
    std::vector<std::string> lines;
    for (const std::string& line : utf8_lines) lines.push_back(G(line));
    return parser_.Parse(lines);
  }
  // For lines from Line::Text(), which are GBK already; converting them a second time would garble
  // them.
  Bill ParseGbk(std::vector<std::string> lines) const { return parser_.Parse(lines); }

  // The keys are GBK because the parser passes names on in the encoding of the bill. The map is
  // declared before parser_, whose lookup reads it.
  std::map<std::string, std::string> dishes_{
      {G("宫保鸡丁"), "1001"}, {G("鱼香肉丝"), "1002"}, {G("啊岩"), "1003"}};
  // An empty result is how the parser learns that a name is not a known dish.
  BillParser parser_{[this](std::string_view name) {
                       auto it = dishes_.find(std::string(name));
                       return it == dishes_.end() ? std::string() : it->second;
                     },
                     "199999"};
};

TEST_F(BillParserTest, ClassifiesTheHeaderAndTheWholeText) {
  struct Case {
    std::vector<std::string> lines;
    BillKind kind;
  };
  const Case cases[] = {
      {{"ZDCX", "桌台已锁定"}, BillKind::kRefused},
      {{"ZDCX", "查询错误"}, BillKind::kRefused},
      {{"ZDCX", "合计:10", "读取失败"}, BillKind::kRefused},
      {{"ZDCX", "A01 空台"}, BillKind::kNotOpen},
      {{"ZDCX", "未开台"}, BillKind::kNotOpen},
      {{"ZDCX", "提示", "该桌没有开台"}, BillKind::kNotOpen},
      {{"ZDCX", "提示", "数据错误"}, BillKind::kNoticeError},
      {{"ZDCX", "没有消费"}, BillKind::kNoConsumption},
      {{"ZDCX", "提示", "没有点菜"}, BillKind::kNoConsumption},
      {{"ZDCX", "请稍候"}, BillKind::kNotice},
      {{"ZDCX"}, BillKind::kNotice},
      {{"ZDCX", "合计:10"}, BillKind::kBill},
      {{"ZDCX", "账单", "x ⊙"}, BillKind::kBill},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.lines).kind, c.kind) << shared::GbkToUtf8(Parse(c.lines).detail);
  }
}

TEST_F(BillParserTest, DetailJoinsLinesTwoOnWithoutSeparator) {
  const Bill bill = Parse({"ZDCX", "提示", "数据错误"});
  EXPECT_EQ(bill.header, G("提示"));
  EXPECT_EQ(bill.detail, G("提示数据错误"));
}

TEST_F(BillParserTest, ReadsTotalGuestsPaidAndRemarkFromTheHeader) {
  // The values lose the 元 behind them, and the remark loses the blanks around it.
  Bill bill = Parse({"ZDCX", "A01 合计:128.5元 人数:4 实收:100元 备注 不要辣 "});
  EXPECT_EQ(bill.total, "128.5");
  EXPECT_EQ(bill.guests, "4");
  EXPECT_EQ(bill.paid, "100");
  EXPECT_EQ(bill.remark, G("不要辣"));

  // A missing guest count becomes "0", while a missing payment or remark stays empty.
  bill = Parse({"ZDCX", "合计:12"});
  EXPECT_EQ(bill.guests, "0");
  EXPECT_EQ(bill.paid, "");
  EXPECT_EQ(bill.remark, "");
}

TEST_F(BillParserTest, PlainLinesNeedAKnownDish) {
  // A line without ⊙ gives a row only if the text before its blank is a known dish, so two of
  // these four lines are dropped. Having no row id of its own, such a row uses the dish code as
  // its id, and its stat is "2". The 约 before a quantity sets about and is not part of the number.
  const Bill bill =
      Parse({"ZDCX", "合计:30", "宫保鸡丁 2份", "不认识的菜 1份", "没有空格的行", "鱼香肉丝 约1.5斤"});
  ASSERT_EQ(bill.rows.size(), 2u);
  EXPECT_EQ(bill.rows[0].id, "1001");
  EXPECT_EQ(bill.rows[0].gds, "1001");
  EXPECT_EQ(bill.rows[0].qty, "2");
  EXPECT_EQ(bill.rows[0].unit, G("份"));
  EXPECT_EQ(bill.rows[0].stat, "2");
  EXPECT_FALSE(bill.rows[0].about);
  EXPECT_EQ(bill.rows[1].id, "1002");
  EXPECT_EQ(bill.rows[1].qty, "1.5");
  EXPECT_EQ(bill.rows[1].unit, G("斤"));
  EXPECT_TRUE(bill.rows[1].about);
}

TEST_F(BillParserTest, MarkedLineReadsItsFixedColumns) {
  // The amount column is split again: four bytes of quantity, then the unit.
  const Line line{"宫保鸡丁", "2   份", "*", "38.00", "W01", "12:30", "少辣", "R0000007"};
  const Bill bill = ParseGbk({"ZDCX", G("合计:76"), line.Text()});
  ASSERT_EQ(bill.rows.size(), 1u);
  const BillRow& row = bill.rows[0];
  EXPECT_EQ(row.id, "R0000007");  // the bill's own row id wins
  EXPECT_EQ(row.gds, "1001");
  EXPECT_EQ(row.qty, "2");
  EXPECT_EQ(row.unit, G("份"));
  EXPECT_EQ(row.stat, "3");
  EXPECT_EQ(row.price, "38.00");
  EXPECT_EQ(row.user, "W01");
  EXPECT_EQ(row.time, "12:30");
  EXPECT_EQ(row.keyword, G("少辣"));
}

TEST_F(BillParserTest, UnknownMarkedDishIsTheOpenPriceDishWithItsNameAsKeyword) {
  // A marked line is kept even when its dish is unknown, unlike a plain one. The code 199999 no
  // longer tells which dish it was, so the name goes in front of the keyword: 临时菜 + 加葱.
  const Line line{"临时菜", "1   例", "", "20", "", "", "加葱", ""};
  const Bill bill = ParseGbk({"ZDCX", G("合计:20"), line.Text()});
  ASSERT_EQ(bill.rows.size(), 1u);
  EXPECT_EQ(bill.rows[0].id, "199999");
  EXPECT_EQ(bill.rows[0].gds, "199999");
  EXPECT_EQ(bill.rows[0].keyword, G("临时菜加葱"));
  EXPECT_EQ(bill.rows[0].stat, "1");
}

TEST_F(BillParserTest, MarksSetStatFsVoidAndExp) {
  struct Case {
    std::string marks;
    std::string stat, fs;
    bool voided, expired;
  };
  // Marks act independently: "*" and "#" change stat, "%" sets only expired, "!", "!!" and "$" set
  // fs. "*!" therefore gives both stat 3 and fs 1. The column is two bytes wide, so two marks are
  // the most a line can hold.
  const Case cases[] = {
      {"", "1", "", false, false},   {"*", "3", "", false, false},   {"#", "4", "", true, false},
      {"%", "1", "", false, true},   {"!!", "1", "4", false, false}, {"!", "1", "1", false, false},
      {"$", "1", "7", false, false}, {"*!", "3", "1", false, false},
  };
  for (const Case& c : cases) {
    const Line line{"宫保鸡丁", "1   份", c.marks, "9", "", "", "", ""};
    const Bill bill = ParseGbk({"ZDCX", G("合计:9"), line.Text()});
    ASSERT_EQ(bill.rows.size(), 1u) << c.marks;
    EXPECT_EQ(bill.rows[0].stat, c.stat) << c.marks;
    EXPECT_EQ(bill.rows[0].fs, c.fs) << c.marks;
    EXPECT_EQ(bill.rows[0].voided, c.voided) << c.marks;
    EXPECT_EQ(bill.rows[0].expired, c.expired) << c.marks;
  }
}

TEST_F(BillParserTest, ShortUnitTakesQuantityAndUnitFromTheirColumns) {
  // SplitNumberUnit finds no unit of 2 bytes in "3   X": the columns decide.
  const Line line{"宫保鸡丁", "3   X", "", "9", "", "", "", ""};
  const Bill bill = ParseGbk({"ZDCX", G("合计:27"), line.Text()});
  ASSERT_EQ(bill.rows.size(), 1u);
  EXPECT_EQ(bill.rows[0].qty, "3");
  EXPECT_EQ(bill.rows[0].unit, "X");
}

TEST_F(BillParserTest, BillWithoutPricesPricesTheLastRowFromTheTotal) {
  // No row has a price, so the last one gets total divided by quantity: 25 / 2 = 12.5.
  Bill bill = Parse({"ZDCX", "合计:25元", "宫保鸡丁 2份"});
  ASSERT_EQ(bill.rows.size(), 1u);
  EXPECT_EQ(bill.rows[0].price, "12.5");

  // The last row takes the whole total, 10 / 3 cut to four decimals, and the row before it stays
  // without a price.
  bill = Parse({"ZDCX", "合计:10", "宫保鸡丁 1份", "鱼香肉丝 3份"});
  EXPECT_EQ(bill.rows[0].price, "");
  EXPECT_EQ(bill.rows[1].price, "3.3333");

  const Line priced{"宫保鸡丁", "1   份", "", "38", "", "", "", ""};
  bill = ParseGbk({"ZDCX", G("合计:76"), priced.Text(), G("鱼香肉丝 1份")});
  EXPECT_EQ(bill.rows[1].price, "");  // some row had a price
}

TEST_F(BillParserTest, CircleIsOnlyFoundOnCharacterBoundaries) {
  // 啊 (B0 A1) followed by 岩 (D1 D2) holds the bytes of ⊙ (A1 D1) across the two characters.
  const Bill bill = Parse({"ZDCX", "合计:5", "鱼香肉丝 1份 啊岩"});
  ASSERT_EQ(bill.rows.size(), 1u);
  // A match across the two characters would have made this a marked line, whose stat without marks
  // is "1".
  EXPECT_EQ(bill.rows[0].stat, "2");
  EXPECT_EQ(bill.rows[0].id, "1002");
}

TEST(SplitNumberUnitTest, Cases) {
  struct Case {
    std::string text, number, unit;
  };
  // Text before the first number is skipped, but a minus sign or leading point belongs to it. The
  // number stops at 8 characters, so "123456789" loses its 9, and the unit stops at two Chinese
  // characters, four GBK bytes: 例份大份 gives 例份. Without a digit both parts are empty.
  const Case cases[] = {
      {"12.5斤", "12.5", "斤"},      {"约1.5斤", "1.5", "斤"},    {"-2 份", "-2", "份"}, {"abc", "", ""},
      {"123456789", "12345678", ""}, {"2 例份大份", "2", "例份"}, {".5", ".5", ""},      {"", "", ""},
      {"x:3 瓶", "3", "瓶"},
  };
  for (const Case& c : cases) {
    const NumberUnit result = SplitNumberUnit(G(c.text));
    EXPECT_EQ(result.number, c.number) << c.text;
    EXPECT_EQ(result.unit, G(c.unit)) << c.text;
  }
}

}  // namespace
}  // namespace gateway
