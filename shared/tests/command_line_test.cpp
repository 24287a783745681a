// --help and --version answered from each program's own data, and the failed start's line on stderr.
#include "shared/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shared {
namespace {

// The argument names mix Chinese and ASCII text on purpose, to exercise the column alignment in
// the help.
const ProgramUsage kUsage{
    .name = "Sample",
    .description = "示例程序：说一行它做什么",
    .arguments = {{"<后台窗口句柄>", "后台程序的窗口句柄（十进制）"}, {"[--port N]", "端口"}},
    .notes = {"环境变量 SAMPLE_PORT：端口。"},
};

// Puts a program name in front as argv[0], so the cases list only real arguments. The captured
// output is handed back through out; no value means the program should go on starting.
std::optional<int> Answer(std::vector<const char*> args, std::string* out) {
  args.insert(args.begin(), "Sample");
  testing::internal::CaptureStdout();
  const auto status = AnswerHelpOrVersion(static_cast<int>(args.size()), args.data(), kUsage);
  *out = testing::internal::GetCapturedStdout();
  return status;
}

TEST(CommandLineTest, HelpListsTheArgumentsInAlignedColumnsThenTheNotes) {
  // Alignment counts a Chinese character as two columns: the first argument takes 6 * 2 + 2 = 14,
  // so "[--port N]" with 10 gets four more spaces.
  EXPECT_EQ(HelpText(kUsage),
            "用法：Sample <后台窗口句柄> [--port N]\n"
            "示例程序：说一行它做什么\n"
            "\n"
            "参数：\n"
            "  <后台窗口句柄>  后台程序的窗口句柄（十进制）\n"
            "  [--port N]      端口\n"
            "  --help          显示本说明后退出\n"
            "  --version       显示版本后退出\n"
            "\n"
            "环境变量 SAMPLE_PORT：端口。\n");
}

TEST(CommandLineTest, VersionIsTheProjectVersion) {
  EXPECT_FALSE(ProgramVersion().empty());
  // Built from ProgramVersion, so a new version number does not break the test.
  EXPECT_EQ(VersionText(kUsage), "Sample 版本 " + std::string(ProgramVersion()) + "\n");
}

// The first option wins when both are given, and near matches such as "-h" or "--helpme" are
// ignored.
TEST(CommandLineTest, AnsweredWhereverTheyStandUpToADoubleDash) {
  const struct {
    std::vector<const char*> args;
    std::optional<int> status;
    std::string out;
  } cases[] = {
      {{"--help"}, 0, HelpText(kUsage)},
      {{"--version"}, 0, VersionText(kUsage)},
      {{"123", "--version", "--help"}, 0, VersionText(kUsage)},
      {{}, std::nullopt, ""},
      {{"123", "-h", "--helpme", "help"}, std::nullopt, ""},
      // After "--" the arguments are another program's.
      {{"--", "Orvane", "--help"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Answer(c.args, &out), c.status) << c.args.size();
    EXPECT_EQ(out, c.out);
  }
}

// A final newline in the message is not doubled, and a status of 0 is turned into 1 so that a
// failure never looks like success.
TEST(CommandLineTest, AFailedStartSaysWhyOnStderrAndEndsNonZero) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartFailed("Sample", "启动失败：端口已被占用"), 1);
  EXPECT_EQ(StartFailed("Sample", "“x”不是有效的整数值\n", kBadCommandLine), kBadCommandLine);
  EXPECT_EQ(StartFailed("Sample", "无论如何", 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Sample: 启动失败：端口已被占用\nSample: “x”不是有效的整数值\nSample: 无论如何\n");
}

}  // namespace
}  // namespace shared
