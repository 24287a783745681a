// wmpost HANDLE MESSAGE WPARAM LPARAM: posts one window message (all decimal; LPARAM may be negative).
#include <charconv>
#include <cstdint>
#include <iostream>
#include <string_view>

#include "platform/winmsg.h"
#include "shared/command_line.h"

namespace {

// Printed for help and for bad arguments; the exit codes in the notes have to match what main
// returns.
const shared::ProgramUsage kUsage{
    .name = "wmpost",
    .description = "从脚本投递一条窗口消息（都是十进制）",
    .arguments =
        {
            {"<句柄>", "目标窗口的句柄"},
            {"<消息>", "消息号"},
            {"<WPARAM>", "wParam"},
            {"<LPARAM>", "lParam，可为负"},
        },
    .notes = {"退出码：0 已投递；1 被丢弃（没有该窗口，或其队列已满）；2 参数有误。"},
};

template <typename T>
bool ParseDecimal(std::string_view text, T& value) {
  // from_chars accepts no leading blank or plus sign and reports values too large for T. Comparing
  // end rejects leftovers: "12x" stops after 12 and fails.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  std::uint32_t message = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  // 0 stands for both a wrong argument count and an unreadable handle, so the test below covers
  // both.
  const platform::Hwnd handle = argc == 5 ? platform::ParseHandle(argv[1]).value_or(0) : 0;
  // argc is tested first, so argv[2] to argv[4] are read only when they exist.
  if (argc != 5 || handle == 0 || !ParseDecimal(argv[2], message) || !ParseDecimal(argv[3], wparam) ||
      !ParseDecimal(argv[4], lparam)) {
    std::cerr << shared::HelpText(kUsage);
    return shared::kBadCommandLine;
  }
  if (!platform::PostMessage(handle, message, wparam, lparam)) {
    std::cerr << "wmpost: message to window " << handle << " dropped (no such window or its queue is full)\n";
    return 1;
  }
  return 0;
}
