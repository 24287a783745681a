/*
 * Checks how rule texts turn into the reply lines of the simulated back office. A RuleBook takes
 * its rules from Parse (a text) or Load (a folder), both returning nullopt on success and an error
 * otherwise. Find then picks the rule for a request code, and its ReplyLines builds the answer
 * from the request lines.
 */
#include "back_office_sim/reply_rules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace back_office_sim {
namespace {

const std::vector<std::string> kRequest = {"KT   PDA01", "A01       4"};

TEST(ReplyRulesTest, ParsesEveryKey) {
  RuleBook book;
  ASSERT_EQ(book.Parse(R"(# the table opening
[KT]
status = 开台成功
body = "  padded  "
body =
delay = 250
utf16 = yes
post = no
code = XX

[ZDCX]
answer = no
[DJZD]
header = none
status = 1
[*]
first_line = 刷新
)",
                       "test.rules"),
            std::nullopt);
  const ReplyRule kt = book.Find("KT");
  // code = XX overwrites just the code columns, so PDA01 survives from the request; the quotes
  // keep the outer blanks of body, and an empty body still yields a line.
  EXPECT_EQ(kt.ReplyLines(kRequest),
            (std::vector<std::string>{"XX   PDA01", shared::Utf8ToGbk("开台成功"), "  padded  ", ""}));
  EXPECT_EQ(kt.delay, std::chrono::milliseconds(250));
  EXPECT_TRUE(kt.utf16);
  EXPECT_FALSE(kt.post);
  EXPECT_TRUE(kt.answer);
  EXPECT_FALSE(book.Find("ZDCX").answer);
  EXPECT_EQ(book.Find("DJZD").ReplyLines(kRequest), (std::vector<std::string>{"1"}));
  // HT has no section of its own, so [*] answers, and first_line replaces the echoed header.
  EXPECT_EQ(book.Find("HT").ReplyLines(kRequest), (std::vector<std::string>{shared::Utf8ToGbk("刷新")}));
}

TEST(ReplyRulesTest, WithoutRulesTheHeaderIsEchoed) {
  RuleBook book;
  EXPECT_EQ(book.Find("KT").ReplyLines(kRequest), (std::vector<std::string>{"KT   PDA01"}));
  EXPECT_EQ(book.Find(kLoginRule).ReplyLines({"admin"}), (std::vector<std::string>{"1"}));
}

TEST(ReplyRulesTest, ErrorsNameFileAndLineAndKeepNothing) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"status = x\n", "r:1: a key before the first [CODE] section"},
      {"[KT]\nstatus\n", "r:2: expected key = value"},
      {"[KT]\ncolour = red\n", "r:2: unknown key 'colour'"},
      {"[KT]\ndelay = soon\n", "r:2: delay is milliseconds"},
      {"[KT]\ndelay = -5\n", "r:2: delay is milliseconds"},
      {"[KT]\nutf16 = maybe\n", "r:2: expected yes or no"},
      {"[KT\n", "r:1: a section is [CODE]"},
      {"[KT]\nheader = loud\n", "r:2: header is echo or none (first_line sets a fixed line 1)"},
  };
  for (const Case& c : cases) {
    RuleBook book;
    EXPECT_EQ(book.Parse(c.text, "r").value_or("no error"), c.error);
  }
  RuleBook book;
  // The [HT] section is valid and stands before the fault, so it would show up if Parse stored
  // sections as it went.
  EXPECT_NE(book.Parse("[HT]\nstatus = ok\n[KT]\ncolour = red\n", "r"), std::nullopt);
  EXPECT_TRUE(book.Find("HT").status.empty()) << "nothing of a bad file is taken";
}

TEST(ReplyRulesTest, LoadsFilesOfAFolderInNameOrderLaterWins) {
  const testsupport::TempFolder temp("reply_rules_folder");
  const auto& folder = temp.path();
  // Written in reverse name order, so creation order cannot pass for name order.
  std::ofstream(folder / "20-orders.rules") << "[DC]\nstatus = second\n";
  std::ofstream(folder / "10-tables.rules") << "[DC]\nstatus = first\n[KT]\nstatus = kt\n";
  std::ofstream(folder / "notes.txt") << "[KT]\nstatus = ignored\n";
  RuleBook book;
  ASSERT_EQ(book.Load(folder), std::nullopt);
  EXPECT_EQ(book.Find("DC").status, "second");
  // Stays kt although notes.txt sorts last, because the .txt file is not read.
  EXPECT_EQ(book.Find("KT").status, "kt");
  EXPECT_NE(book.Load(folder / "missing.rules"), std::nullopt);
}

TEST(ReplyRulesTest, RequestCodeIsTheFirstWordOfTheCodeColumns) {
  EXPECT_EQ(RequestCode({"KJ   007"}), "KJ");
  EXPECT_EQ(RequestCode({"ZDCX PDA01"}), "ZDCX");
  EXPECT_EQ(RequestCode({"NOFu 012"}), "NOFu");
  EXPECT_EQ(RequestCode({""}), "");
  EXPECT_EQ(RequestCode({}), "");
}

}  // namespace
}  // namespace back_office_sim
