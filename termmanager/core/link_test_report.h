// The link test's counts of one terminal, their error rates as the grid shows them, and the saved report:
// an HTML page in the folder "测试数据", numbered per day.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace termmanager {

// Result codes of one test exchange.
inline constexpr int kTestEcho = 5;           // a correct echo
inline constexpr int kTestSentError = 6;      // a valid frame under 11 bytes: the terminal reported
inline constexpr int kTestReceivedError = 9;  // 11 bytes or more, but not a correct echo
inline constexpr int kTestBothErrors = 10;    // under 11 bytes and not a valid frame
inline constexpr int kTestTimeout = 17;       // nothing came

struct TestCounts {
  long long sent = 0, sent_errors = 0;
  long long received = 0, received_errors = 0, timeouts = 0;

  void Apply(int code);
  std::string SentRate() const;      // sent errors per frame sent
  std::string ReceivedRate() const;  // received errors and time-outs per frame received
  // The seven cells of the grid row after the terminal number.
  std::vector<std::string> Cells() const;
};

// (errors x 10000 div total) / 100 as a decimal number and "%": "66.66%", "50%", "0%"; "0%" for a total
// of 0.
std::string RateText(long long errors, long long total);

inline constexpr char kReportFolder[] = "测试数据";

// The next report number of the day in `folder`: one more than the greatest number among the files
// "<prefix>第<digits>.html" (any case of the extension), compared as numbers, so that numbers past 99
// keep counting and never land on an existing report; 1 when there is none.
int NextReportNumber(const std::filesystem::path& folder, std::string_view prefix);

struct TestReportRow {
  std::string number;
  TestCounts counts;
};
// Writes "测试记录<date>第<nn>.html" into <program folder>/测试数据 (created when missing) and returns its
// path. `date` is "YYYY-MM-DD". Throws std::runtime_error "Cannot create <folder>" or "Cannot Create
// <file>".
std::filesystem::path SaveTestReport(const std::filesystem::path& program_folder, std::string_view date,
                                     const std::vector<TestReportRow>& rows);

}  // namespace termmanager
