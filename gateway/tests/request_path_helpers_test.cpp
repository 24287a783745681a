/*
 * Checks the helpers used along the request path: padding and copying of GBK text, splitting,
 * number parsing, UTF-16 and Base64 conversion, log files and starting a program. Widths and
 * positions count bytes, so a Chinese character takes two. The file tests work in the folder of
 * the TempProgram fixture and compare the exact bytes written, line breaks included.
 */
#include <gtest/gtest.h>

#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/tests/request_path_support.h"
#include "shared/gbk.h"

namespace gateway::test {
namespace {

struct PadCase {
  std::string text, filler;
  int width;
  std::string expected;
};

TEST(TextHelpers, PadRightCutsAndFillsWithoutSplittingCharacters) {
  const std::string zhongwen = Gbk("中文");
  // In the first case the four bytes are to fit into three: a plain cut would split the second
  // character, so it is dropped and a blank fills the gap. In the fourth, three bytes are missing
  // and the two-byte filler goes in twice, giving six.
  const PadCase cases[] = {
      {zhongwen, " ", 3, Gbk("中") + " "},
      {"A", " ", 5, "A    "},
      {"ABCDEFG", " ", 5, "ABCDE"},
      {"AB", "xy", 5, "ABxyxy"},  // a longer filler may pass the width
      {"", "0", 3, "000"},
  };
  for (const auto& c : cases) EXPECT_EQ(PadRight(c.text, c.filler, c.width), c.expected) << Utf8(c.text);
  EXPECT_EQ(PadLeft("7", "0", 3), "007");
  // Unlike PadRight, PadLeft does not cut a text that is too long.
  EXPECT_EQ(PadLeft("1234", "0", 3), "1234");
}

TEST(TextHelpers, GbkCopyDropsCharactersStraddlingEitherEnd) {
  // Positions start at 1: the first character is bytes 1 and 2, A is byte 3, the last character is
  // bytes 4 and 5.
  const std::string text = Gbk("中A文");
  EXPECT_EQ(GbkCopy(text, 2, 3), "A");  // from the trail byte of 中: it is skipped
  EXPECT_EQ(GbkCopy(text, 1, 4), Gbk("中A"));
  EXPECT_EQ(GbkCopy(text, 1, 100), text);
  EXPECT_EQ(GbkCopy(text, 6, 1), "");
  EXPECT_EQ(GbkCopy(text, 1, 0), "");
}

TEST(TextHelpers, SplitAndNumbers) {
  std::vector<std::string> pieces;
  SplitText("a,,b,", ',', pieces, false);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
  // Emptied first, so that the next result does not depend on whether SplitText appends or
  // replaces.
  pieces.clear();
  SplitText("a,,b,", ',', pieces, true);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_DOUBLE_EQ(FloatOrDefault("2.5", 1), 2.5);
  EXPECT_DOUBLE_EQ(FloatOrDefault("2.5x", 1), 1);
  EXPECT_DOUBLE_EQ(FloatOrDefault("", 7), 7);
}

TEST(TextHelpers, Utf16Conversions) {
  // The literal is in two parts because a hex escape takes every hex digit after it, and the
  // letter a would join the FE. The length 8 keeps the zero bytes.
  EXPECT_EQ(Utf16ToAnsi(std::string("\xFF\xFE"
                                    "a\0b\0c\0",
                                    8)),
            "abc");
  EXPECT_EQ(Utf16ToAnsi(std::string("\0a\0b\0", 5)), "ab");  // leading zero byte skipped
  EXPECT_EQ(Utf16ToAnsi(std::string("a\0b\0c", 5)), "ab");   // odd last byte ignored
  const std::string chinese = Gbk("点菜");
  EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(chinese)), chinese);
  EXPECT_EQ(AnsiToUtf16("A"), std::string("A\0", 2));
  EXPECT_EQ(Base64Decode(Base64Encode(std::string("\0\xFFxyz", 5))), std::string("\0\xFFxyz", 5));
  EXPECT_EQ(Base64Decode("not base64!"), "");
}

using HelperFiles = TempProgram;

TEST_F(HelperFiles, ReadUtf16FileSkipsMarkAndSplitsLines) {
  const fs::path file = folder / "R1.TXT";
  ASSERT_TRUE(
      platform::WriteFileAtomic(file, "\xFF\xFE" + AnsiToUtf16("DC   001\r\n" + Gbk("成功") + "\r\n")));
  // The line break at the end of the file does not produce a third, empty line.
  EXPECT_EQ(ReadUtf16File(file), (std::vector<std::string>{"DC   001", Gbk("成功")}));
  EXPECT_THROW(ReadUtf16File(folder / "missing"), std::runtime_error);
}

TEST_F(HelperFiles, AppendLogWritesNothingForEmptyText) {
  const fs::path file = folder / "x" / "a.log";
  EXPECT_FALSE(AppendLog(file, ""));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(AppendLog(file, "one"));
  EXPECT_TRUE(AppendLog(file, "two"));
  EXPECT_EQ(ReadText(file), "one\r\ntwo\r\n");
  EXPECT_EQ(FileSizeOf(file), 10u);
  EXPECT_EQ(FileSizeOf(folder), 0u);
}

TEST_F(HelperFiles, DailyLogRetriesAFailedWriteWithTheNextLine) {
  DailyLog log(folder, false);
  const fs::path file = log.CurrentFile();
  // The folder is empty, so fs::remove can take it away again and free the name for the log file.
  fs::create_directories(file);  // a folder in the file's place: the write fails
  log.WriteLog("first");
  fs::remove(file);
  log.WriteLog("second");
  EXPECT_EQ(ReadText(file), "first\r\nsecond\r\n");
  log.WriteDetailLog("title", "text");  // detail off: nothing
  EXPECT_EQ(ReadText(file), "first\r\nsecond\r\n");
  DailyLog detail(folder, true);
  detail.WriteDetailLog("title", "text");
  EXPECT_EQ(ReadText(file), "first\r\nsecond\r\n\r\ntitle\r\ntext");
}

TEST_F(HelperFiles, DailyLogLineCannotBeSplitByTheTextItCarries) {
  DailyLog log(folder, false);
  // CR and LF each turn into one blank, so the pair leaves two and the lone CR leaves one.
  log.WriteLog("desk 01\r\n2026-01-01 forged\rline");
  EXPECT_EQ(ReadText(log.CurrentFile()), "desk 01  2026-01-01 forged line\r\n");
}

TEST_F(HelperFiles, RunProgramStartsWithoutWaiting) {
  const fs::path marker = folder / "ran";
  EXPECT_TRUE(RunProgram("/bin/sh -c \"touch " + marker.string() + "\""));
  EXPECT_FALSE(RunProgram("/no/such/program"));
  // RunProgram reports only whether the start worked, so the marker is polled for up to 500 times
  // 10 ms, five seconds.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace gateway::test
