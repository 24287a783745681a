/*
 * Checks how link-test codes become table cells and how those tables are saved as numbered HTML
 * reports. The counting test feeds codes to one row and reads it back as text. The saving test
 * works in a temporary program folder whose reports build up from step to step, so its saves and
 * file writes have to stay in this order.
 */
#include "termmanager/core/link_test_report.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {
namespace fs = std::filesystem;

TEST(LinkTestReport, CountsAndRates) {
  TestCounts row;
  for (int code : {kTestEcho, kTestTimeout, kTestReceivedError}) row.Apply(code);
  // Rates are cut, not rounded: 2 bad answers out of 3 give 66.66%. The last cell adds time-outs
  // to the received errors, here 1 + 1.
  EXPECT_EQ(row.Cells(), (std::vector<std::string>{"3", "0", "0%", "3", "1", "1", "66.66%"}));
  row.Apply(kTestBothErrors);
  row.Apply(kTestSentError);
  row.Apply(kTestSentError);
  // 6 sent, 3 sent errors; 6 received, 2 errors + 1 time-out.
  EXPECT_EQ(row.Cells(), (std::vector<std::string>{"6", "3", "50%", "6", "2", "1", "50%"}));
  EXPECT_EQ(RateText(1, 3), "33.33%");
  EXPECT_EQ(RateText(1, 8), "12.5%");
  EXPECT_EQ(RateText(0, 0), "0%");
  EXPECT_EQ(RateText(7, 7), "100%");
}

TEST(LinkTestReport, SavesNumberedReportsThatNeverOverwrite) {
  testsupport::TempFolder program("report");
  const std::vector<TestReportRow> rows = {{"005", {}}, {"012", {}}};
  const fs::path first = SaveTestReport(program.path(), "2026-12-17", rows);
  EXPECT_EQ(first.filename().string(), "测试记录2026-12-17第01.html");
  const std::string text = shared::GbkToUtf8(platform::ReadWholeFile(first).value());
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "<h3 align=\"center\"><font COLOR=\"#AOAO99\">测试记录</font></h3><h5 align=\"center\"><font "
            "COLOR=\"#AOAO99\">2026-12-17第01</font></h5>");
  EXPECT_NE(text.find("<td align=\"center\">012</td>"), std::string::npos);
  EXPECT_EQ(SaveTestReport(program.path(), "2026-12-17", rows).filename().string(),
            "测试记录2026-12-17第02.html");
  EXPECT_EQ(SaveTestReport(program.path(), "2026-12-18", rows).filename().string(),
            "测试记录2026-12-18第01.html");

  // Upper-case extensions count; past 99 the numbers go on (100 is greater than 99 as a number).
  const fs::path folder = program.path() / kReportFolder;
  // This date has only 01 and 02 so far, so the 100 expected next shows that numbering takes the
  // highest number plus one and does not fill gaps.
  ASSERT_TRUE(platform::WriteFileAtomic(folder / "测试记录2026-12-17第99.HTML", "x"));
  EXPECT_EQ(SaveTestReport(program.path(), "2026-12-17", rows).filename().string(),
            "测试记录2026-12-17第100.html");
  EXPECT_EQ(NextReportNumber(folder, "测试记录2026-12-17"), 101);
  // A suffix that is not a number is passed over, so 100 stays the highest.
  ASSERT_TRUE(platform::WriteFileAtomic(folder / "测试记录2026-12-17第abc.html", "x"));
  EXPECT_EQ(NextReportNumber(folder, "测试记录2026-12-17"), 101);

  // A file where the folder should be.
  testsupport::TempFolder blocked("report");
  ASSERT_TRUE(platform::WriteFileAtomic(blocked.path() / kReportFolder, "x"));
  EXPECT_THROW(SaveTestReport(blocked.path(), "2026-12-17", rows), std::runtime_error);
}

}  // namespace
}  // namespace termmanager
