/*
 * Checks how a terminal's upload text becomes the lines of a request file, and how the first line
 * of a reply leads back to an op number. BuildRequestLines cuts the text at fixed widths, so the
 * inputs here depend on exact column counts. It gives two parallel lists, one for the file and one
 * for the log.
 */
#include "bridge/core/op_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bridge {
namespace {

using ::testing::ElementsAre;

// The upload text of one op and the full list of lines expected for terminal 7.
struct RequestCase {
  int op;
  std::string text;
  std::vector<std::string> lines;
};

TEST(OpTableTest, RequestLinesFollowTheTable) {
  const std::vector<RequestCase> cases = {
      {0, "ZHANGSAN  1234PASSWORD", {"DL   007", "ZHANGSAN   1234 PASSWORD"}},
      {2, "A0010312", {"KT   007", "A001 03 12"}},
      {5, "A1", {"CT   007", "A1      "}},
      {5, "ABCDEFGHIJ", {"CT   007", "ABCDEFGHIJ"}},
      {6, "A1  0399999", {"XGTT 007", "A1      03 99999"}},
      {12, "ignored", {"KXHZ 007"}},
      {13, "", {"LBKX 007", "   "}},
      {27, "", {"LSC  007", "       "}},
      {30, "A0010312345", {"YDKT 007", "A001 03 12345"}},
      {31, "AB", {"KHYQ 007", "AB "}},
      {18, "anything", {}},
      {19, "", {}},
      {23, "", {}},
      {29, "", {}},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.op);
    // An op without request lines, such as 18, still gives a result holding an empty list. That
    // differs from the unknown ops below, which give no result.
    const auto lines = BuildRequestLines(c.op, 7, c.text, "090512171226");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->lines, c.lines);
  }
  EXPECT_FALSE(BuildRequestLines(32, 7, "", ""));
  EXPECT_FALSE(BuildRequestLines(-76, 7, "", ""));
}

TEST(OpTableTest, PasswordsAreMaskedInTheLogLinesOnly) {
  const auto login = BuildRequestLines(0, 1, "ZHANGSAN  1234PASSWORD", "");
  EXPECT_EQ(login->lines[1], "ZHANGSAN   1234 PASSWORD");
  // Each eight-character password becomes eight asterisks, so log columns stay aligned with the
  // real line.
  EXPECT_EQ(login->log_lines[1], "ZHANGSAN   1234 ********");
  const auto change = BuildRequestLines(1, 1, "OLDPASS1NEWPASS2", "");
  EXPECT_EQ(change->lines[1], "OLDPASS1 NEWPASS2");
  EXPECT_EQ(change->log_lines[1], "******** ********");
}

TEST(OpTableTest, ControlBytesInTerminalFieldsBecomeBlanks) {
  // A CR LF kept inside a field would split the line in the request file, so each of the two bytes
  // turns into one blank.
  const auto lines = BuildRequestLines(11, 1, std::string("A1\r\nXX"), "");
  EXPECT_THAT(lines->lines, ElementsAre("ZDCX 001", "A1  XX  "));
}

// One 28-byte dish record: 5 + 4 + 4 + 12 + 2 characters and the flag. The size check catches a
// mistyped field before it shifts the records behind it.
std::string Dish(std::string code, std::string size, std::string f10, std::string f14, std::string f26,
                 char flag) {
  std::string r = code + size + f10 + f14 + f26 + flag;
  EXPECT_EQ(r.size(), 28u);
  return r;
}

TEST(OrderLinesTest, HeaderLineAndOneLinePerDishWithFlags) {
  std::string text =
      "A001   "
      "F1F1"
      "REMARK123456";
  // The 24th byte holds the number of dishes as a plain byte value, not as a digit.
  text.push_back(3);
  text += Dish("00101", " 2  ", "MTHD", "000000001.00", "01", ' ');
  text += Dish("00202", "1   ", "ABCD", "000000002.00", "02", 'V');
  text += Dish("00303", "    ", "    ", "000000003.00", "03", '?');
  const auto lines = BuildRequestLines(7, 12, text, "090512171226");
  // Blank, V and ! give flags 0, 2 and 1, and an unknown flag leaves its column empty. The time is
  // the first three pairs of the stamp reversed: 090512 becomes 12:05:09.
  EXPECT_THAT(lines->lines, ElementsAre("DC   012", "A001               REMARK123456      12:05:09",
                                        "A001    00101 2    000000001.00 01 0 12:05:09 MTHD F1F1",
                                        "A001    00202 1    000000002.00 02 2 12:05:09 ABCD F1F1",
                                        "A001    00303      000000003.00 03  12:05:09      F1F1"));
}

TEST(OrderLinesTest, NoDishesAndMissingRecords) {
  std::string text = "A001   F1F1REMARK123456";
  text.push_back(0);
  EXPECT_EQ(BuildRequestLines(7, 1, text, "000000000000")->lines.size(), 2u);
  text.back() = 5;  // five dishes announced, one sent
  text += Dish("00101", "    ", "    ", "000000001.00", "01", '!');
  const auto lines = BuildRequestLines(7, 1, text, "000000000000")->lines;
  ASSERT_EQ(lines.size(), 3u);
  // The dish count is only an upper limit: lines stop where the data ends.
  EXPECT_EQ(lines[2], "A001    00101      000000001.00 01 1 00:00:00      F1F1");
}

TEST(ReplyCodeTest, CodesFromTheFirstLine) {
  EXPECT_EQ(ReplyCodeOfLine("  ZDCX 012"), "ZDCX");
  EXPECT_EQ(ReplyCodeOfLine("DL   001"), "DL");
  EXPECT_EQ(ReplyCodeOfLine("LSC  001"), "LSC");
  EXPECT_EQ(OpIndexOfCode(ReplyCodeOfLine("  ZDCX 012")), 11);
  EXPECT_FALSE(OpIndexOfCode(ReplyCodeOfLine("zdcx 012")));
  EXPECT_EQ(OpIndexOfCode("YDKT"), 30);
  EXPECT_EQ(OpIndexOfCode("QCJE"), 30);
  EXPECT_EQ(OpIndexOfCode("KHYQ"), 31);
  EXPECT_FALSE(OpIndexOfCode(""));
  EXPECT_FALSE(OpIndexOfCode("XXXX"));
}

TEST(ReplyCodeTest, PadWithBlanks) {
  // The result is one longer than the width, for the separating blank; text over the width is
  // neither cut nor given a blank.
  EXPECT_EQ(PadWithBlanks("AB", 4), "AB   ");
  EXPECT_EQ(PadWithBlanks("ABCD", 4), "ABCD ");
  EXPECT_EQ(PadWithBlanks("ABCDEF", 4), "ABCDEF");
}

}  // namespace
}  // namespace bridge
