/*
 * Adds up the outcomes of link test exchanges per terminal and saves them as an HTML table. Apply
 * feeds the counters, and Cells turns them into the seven texts of one row, with RateText
 * supplying the percentages. SaveTestReport gets its starting number from NextReportNumber, has
 * GridHtml build the table from those same cells, and stores the page as GBK bytes.
 */
#include "termmanager/core/link_test_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "shared/gbk.h"

namespace termmanager {
namespace fs = std::filesystem;

// Both totals go up for every exchange, a time-out included, so they count exchanges and not
// frames that arrived. Code 10 raises both error counts, code 5 neither.
void TestCounts::Apply(int code) {
  ++sent;
  ++received;
  if (code == kTestSentError || code == kTestBothErrors) ++sent_errors;
  if (code == kTestReceivedError || code == kTestBothErrors) ++received_errors;
  if (code == kTestTimeout) ++timeouts;
}

// The division cuts and does not round: 2 of 3 gives 6666 hundredths, so "66.66%". 1 of 8 gives
// 1250, whose fraction 50 loses its zero: "12.5%". 1 of 2000 gives 5, which the padding to two
// digits keeps as "0.05%".
std::string RateText(long long errors, long long total) {
  if (total <= 0) return "0%";
  const long long hundredths = errors * 10000 / total;
  std::string text = std::to_string(hundredths / 100);
  if (const long long fraction = hundredths % 100; fraction != 0) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02lld", fraction);
    std::string f = digits;
    if (f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text + "%";
}

std::string TestCounts::SentRate() const {
  return RateText(sent_errors, sent);
}
std::string TestCounts::ReceivedRate() const {
  return RateText(received_errors + timeouts, received);
}

std::vector<std::string> TestCounts::Cells() const {
  return {std::to_string(sent),
          std::to_string(sent_errors),
          SentRate(),
          std::to_string(received),
          std::to_string(received_errors),
          std::to_string(timeouts),
          ReceivedRate()};
}

int NextReportNumber(const fs::path& folder, std::string_view prefix) {
  const std::string head = std::string(prefix) + "第";
  int greatest = 0;
  std::error_code ec;
  // A missing folder sets ec and skips the loop, so the result is 1. An error midway ends the
  // search with the greatest number found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test comes first, so the subtractions below cannot wrap.
    if (name.size() < head.size() + 5 || name.compare(0, head.size(), head) != 0) continue;
    if (!shared::EqualsNoCase(std::string_view(name).substr(name.size() - 5), ".html")) continue;
    const std::string digits = name.substr(head.size(), name.size() - 5 - head.size());
    // At most nine digits keep std::stoi within the range of int.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    greatest = std::max(greatest, std::stoi(digits));
  }
  return greatest + 1;
}

namespace {

std::string Cell(const std::string& text, const char* extra = "") {
  return std::string("<td align=\"center\"") + extra + ">" + text + "</td>";
}

std::string GridHtml(const std::vector<TestReportRow>& rows) {
  std::string html = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n";
  // The first title spans both header rows, so the second row holds just seven titles, in the
  // order of Cells().
  html += "<tr>" + Cell("机号", " rowspan=\"2\"") + Cell("已发送", " colspan=\"3\"") +
          Cell("已接收", " colspan=\"4\"") + "</tr>\r\n";
  html += "<tr>" + Cell("总数") + Cell("错误") + Cell("误码率") + Cell("总数") + Cell("错误") + Cell("超时") +
          Cell("误码率") + "</tr>\r\n";
  for (const TestReportRow& row : rows) {
    html += "<tr>";
    std::string number;
    for (char c : row.number)  // terminal numbers come from a table file: nothing of it becomes markup
      number += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    html += Cell(number);
    for (const std::string& cell : row.counts.Cells()) html += Cell(cell);
    html += "</tr>\r\n";
  }
  return html + "</table>\r\n";
}

}  // namespace

fs::path SaveTestReport(const fs::path& program_folder, std::string_view date,
                        const std::vector<TestReportRow>& rows) {
  const fs::path folder = program_folder / kReportFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The folder being there decides, so the error code of create_directories is not looked at.
  if (!fs::is_directory(folder, ec)) throw std::runtime_error("Cannot create " + folder.string());

  const std::string prefix = "测试记录" + std::string(date);
  int number = NextReportNumber(folder, prefix);
  char digits[16];
  fs::path file;
  do {  // a report never overwrites another
    // number moves on to the next candidate here, while digits keeps the one just tried; the
    // heading below reuses digits.
    std::snprintf(digits, sizeof digits, "%02d", number++);
    file = folder / (prefix + "第" + digits + ".html");
  } while (fs::exists(file, ec));

  const std::string first_line =
      "<h3 align=\"center\"><font COLOR=\"#AOAO99\">测试记录</font></h3><h5 align=\"center\"><font "
      "COLOR=\"#AOAO99\">" +
      std::string(date) + "第" + digits + "</font></h5>";
  std::ofstream out(file, std::ios::binary);
  if (!out) throw std::runtime_error("Cannot Create " + file.string());
  out << shared::Utf8ToGbk(first_line + "\r\n" + GridHtml(rows));
  // Buffered bytes may be written only on close, so a full disk can first show in the test after
  // it.
  out.close();
  if (!out) throw std::runtime_error("Cannot Create " + file.string());
  return file;
}

}  // namespace termmanager
