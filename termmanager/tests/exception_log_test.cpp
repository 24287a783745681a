/*
 * Drives ExceptionLog end to end on a temporary folder and checks what it leaves behind: a
 * numbered line in a text file, a picture beside it and a message box. The clock, the ini writer
 * and the box are passed in as callbacks, so stamps are fixed and boxes land in a vector instead
 * of on screen. Exceptions are appended as lines while assertions become ini entries in the same
 * file, so the two affect each other's numbering. The later tests cover errors raised from inside
 * a box, a folder that cannot be written, equal time stamps and two threads.
 */
#include "termmanager/core/exception_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "shared/gbk.h"
#include "termmanager/core/publicu.h"
#include "testsupport/local_time_at.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {
namespace fs = std::filesystem;

// A clock that stands still: it gives the stamp "2026-12-17 09:05:07" in exception lines and the
// same text as the key of assertion entries.
std::tm FixedTime() {
  return testsupport::LocalTimeAt(2026, 12, 17, 9, 5, 7);
}

// The value comes first and the section last here, while WriteString wants section, key, value.
// The file is opened and saved on each call, so nothing is held open between two entries.
void IniEntry(const std::string& value, const std::string& key, const fs::path& file,
              const std::string& section) {
  platform::IniFile ini(file);
  ini.WriteString(section, key, value);
  ini.Save();
}

// Shows that the message is chosen by base class (it gets the out_of_range text) while the
// reported class name is that of the thrown type.
struct DerivedListError : std::out_of_range {
  using std::out_of_range::out_of_range;
};

class ExceptionLogTest : public ::testing::Test {
 protected:
  // Must stay above log_, whose initializer already uses the folder's path.
  testsupport::TempFolder folder_{"exclog"};
  std::vector<ErrorBox> boxes_;
  // The path has no extension: the log appends ".txt" for the text file, and the error number and
  // ".JPG" for a picture, as in Basilon1.JPG.
  ExceptionLog log_{folder_.path() / "Basilon", IniEntry, [this](const ErrorBox& b) { boxes_.push_back(b); },
                    FixedTime};

  // A log file that cannot be read counts as empty text. The lines come back in GBK, so a test
  // converts them before comparing Chinese text.
  std::vector<std::string> Lines() {
    return platform::SplitLines(platform::ReadWholeFile(log_.log_file()).value_or(""));
  }
  // No caption means there is no active window and an empty one means a window without a title;
  // the log words these two differently. Without a picture the supplier stays unset.
  static ExceptionLog::Screen Window(std::optional<std::string> caption, bool picture = true) {
    ExceptionLog::Screen s;
    s.active_caption = std::move(caption);
    if (picture) s.picture = [] { return std::optional<std::string>("\xFF\xD8\xFFjpeg"); };
    return s;
  }
};

TEST_F(ExceptionLogTest, FirstErrorCreatesLogLineAndPicture) {
  auto out = log_.ReportException(std::make_exception_ptr(std::runtime_error("boom\r\nagain")),
                                  Window(std::string("无线点菜机管理")));
  EXPECT_EQ(out.number, 1);
  EXPECT_TRUE(out.pictured);
  EXPECT_TRUE(out.boxed);
  ASSERT_EQ(Lines().size(), 1u);
  // The number is right-aligned to five places. CR and LF each turn into a blank, hence the two
  // blanks after "boom", so one error stays one line; the box text further down keeps its line
  // break.
  EXPECT_EQ(shared::GbkToUtf8(Lines()[0]),
            "    1 2026-12-17 09:05:07 无线点菜机管理 std::runtime_error boom  again");
  EXPECT_TRUE(fs::exists(folder_.path() / "Basilon1.JPG"));
  EXPECT_EQ(log_.log_file(), folder_.path() / "Basilon.txt");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_FALSE(boxes_[0].error_icon);
  EXPECT_EQ(boxes_[0].text, "std::runtime_error:boom\r\nagain");
}

TEST_F(ExceptionLogTest, NumberCountsNonBlankLinesAndIniSections) {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "line " + std::to_string(i) + "\r\n \t\r\n";
  ASSERT_TRUE(platform::WriteFileAtomic(log_.log_file(), text));
  EXPECT_EQ(log_.ReportException(std::make_exception_ptr(std::logic_error("x")), Window(std::nullopt)).number,
            13);
  EXPECT_EQ(Lines().back().substr(0, 6), "   13 ");
  // No active window: the text starts right after the stamp's blank.
  EXPECT_NE(Lines().back().find(":07  std::logic_error x"), std::string::npos);

  // The directory part of the unit is dropped in the entry, and "--" joins the unit and the line
  // number.
  log_.ReportAssertion("端口错误", "/src/MultCom_Operate", 120);
  platform::IniFile ini(log_.log_file());
  EXPECT_EQ(
      shared::GbkToUtf8(ini.ReadString((folder_.path() / "Basilon").string(), "2026-12-17 09:05:07", "")),
      "端口错误 MultCom_Operate--120");
  // Section header and entry: two more lines counted.
  EXPECT_EQ(log_.ReportException(std::make_exception_ptr(std::logic_error("y")), Window("")).number, 16);
  EXPECT_NE(shared::GbkToUtf8(Lines().back()).find("无标题 std::logic_error y"), std::string::npos);
}

TEST_F(ExceptionLogTest, MessageTableByKind) {
  struct Case {
    std::exception_ptr error;
    bool error_icon;
    std::string text;
  } cases[] = {
      {std::make_exception_ptr(std::domain_error("d")), true, "除数不能为零!"},
      {std::make_exception_ptr(fs::filesystem_error("f", std::error_code())), true, "文件不能打开!"},
      {std::make_exception_ptr(std::ios_base::failure("io")), true, "文件不能打开!"},
      {std::make_exception_ptr(std::invalid_argument("stoi")), true, "非法的类型转换!"},
      {std::make_exception_ptr(DerivedListError("at")), true, "数组的下标越界!"},
      {std::make_exception_ptr(std::bad_alloc()), false, "std::bad_alloc:std::bad_alloc"},
      {std::make_exception_ptr(42), false, "int:"},
  };
  for (const Case& c : cases) {
    // DescribeError is called directly, so no file, picture or box is involved. The thrown int has
    // no message, which leaves its type name and a bare colon.
    const ErrorDescription d = DescribeError(c.error);
    EXPECT_EQ(d.box.error_icon, c.error_icon) << c.text;
    EXPECT_EQ(d.box.text, c.text);
    if (c.error_icon) {
      EXPECT_EQ(d.box.title, "错误");
    }
  }
  EXPECT_EQ(DescribeError(std::make_exception_ptr(DerivedListError("at"))).class_name,
            "termmanager::(anonymous namespace)::DerivedListError");
}

TEST_F(ExceptionLogTest, ErrorsWhileABoxIsOpenGetTheirLineOnly) {
  int nested = 0;
  ExceptionLog::Outcome inner;
  // The callback needs the log it is being passed to, so it goes through this pointer, which is
  // set once the log exists and before the first report.
  ExceptionLog* self = nullptr;
  ExceptionLog log(folder_.path() / "Basilon", IniEntry, [&](const ErrorBox&) {
    // The box's own event loop meets the fault again.
    if (nested++ < 3)
      inner = self->ReportException(std::make_exception_ptr(std::runtime_error("again")), Window("w"));
  });
  self = &log;
  const auto outer = log.ReportException(std::make_exception_ptr(std::runtime_error("first")), Window("w"));
  EXPECT_TRUE(outer.boxed);
  // One call proves that the nested report opened no box. The limit of three in the callback
  // merely ends the recursion if it ever did.
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(inner.number, 2);
  EXPECT_FALSE(inner.boxed);
  EXPECT_FALSE(inner.pictured);
  EXPECT_TRUE(fs::exists(folder_.path() / "Basilon1.JPG"));
  EXPECT_FALSE(fs::exists(folder_.path() / "Basilon2.JPG"));
  // Once closed, the next error gets its box again.
  EXPECT_TRUE(log.ReportException(std::make_exception_ptr(std::runtime_error("later")), Window("w")).boxed);
}

TEST_F(ExceptionLogTest, UnwritableFolderStillShowsTheMessage) {
  // The folder "missing" is never created, so no line can be written; the number is then 0 and no
  // picture is taken.
  ExceptionLog log(folder_.path() / "missing" / "Basilon", IniEntry,
                   [this](const ErrorBox& b) { boxes_.push_back(b); });
  const auto out = log.ReportException(std::make_exception_ptr(std::out_of_range("i")), Window("w"));
  EXPECT_EQ(out.number, 0);
  EXPECT_FALSE(out.pictured);
  EXPECT_TRUE(out.boxed);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "数组的下标越界!");
  log.ReportAssertion("m", "u", 1);  // never throws
}

// The key is the time of the report: reports within one tick of the clock (here a clock that stands still)
// must not replace one another.
TEST_F(ExceptionLogTest, ReportsOfTheSameMomentAllStay) {
  log_.ReportAssertion("打开通信端口(COM3)错误!", "MultCom_Operate", 1);
  log_.ReportAssertion("message server in use", "MsgServ", -1);
  log_.ReportAssertion("third", "MsgServ", -1);
  const std::string section = (folder_.path() / "Basilon").string();
  platform::IniFile ini(log_.log_file());
  EXPECT_EQ(ini.ReadString(section, "2026-12-17 09:05:07", ""),
            shared::Utf8ToGbk("打开通信端口(COM3)错误! MultCom_Operate--1"));
  // Later reports under a taken key get "#2", "#3" and so on. Line number -1 after the "--"
  // separator gives three dashes.
  EXPECT_EQ(ini.ReadString(section, "2026-12-17 09:05:07#2", ""), "message server in use MsgServ---1");
  EXPECT_EQ(ini.ReadString(section, "2026-12-17 09:05:07#3", ""), "third MsgServ---1");
}

TEST_F(ExceptionLogTest, ConcurrentWritersKeepEveryLine) {
  // An ini entry is written by loading and saving the file, so a line appended in between would be
  // lost unless the log keeps the two writers apart.
  std::thread worker([this] {
    for (int i = 0; i < 50; ++i) log_.ReportAssertion("worker " + std::to_string(i), "U_LessThread", 7);
  });
  for (int i = 0; i < 50; ++i)
    log_.ReportException(std::make_exception_ptr(std::runtime_error("e")), Window(std::nullopt, false));
  // The file is read after the join, when neither thread writes any more.
  worker.join();
  int exception_lines = 0;
  for (const std::string& line : Lines())
    if (line.find("std::runtime_error e") != std::string::npos) ++exception_lines;
  EXPECT_EQ(exception_lines, 50);
}

}  // namespace
}  // namespace termmanager
