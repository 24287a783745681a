// Pellgrin: the serial terminal bridge and menu loader. Argument: the back office's window handle, decimal.
#include <QApplication>

#include "bridge/core/bridge_program.h"
#include "bridge/ui/form1.h"
#include "platform/files.h"
#include "shared/command_line.h"
#include "shared/desktop/desktop_start.h"
#include "shared/start_failure.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = "Pellgrin",
    .description = "串口点菜机桥接与菜谱下载：经串口基站轮询点菜机，请求交给后台程序，向点菜机广播菜谱",
    .arguments = {{"<后台窗口句柄>", "后台程序的窗口句柄（十进制）；没有时程序立即结束"}},
    .notes = {},
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  // Started without the back office's window: end at once, touching nothing.
  if (argc < 2) {
    return shared::StartFailed(bridge::kProgramName,
                               "没有后台窗口句柄：本程序由后台程序启动，第一个参数为它的窗口句柄",
                               shared::kBadCommandLine);
  }
  bridge::BridgeProgram program(platform::ProgramFolder(), argv[1]);
  if (const auto end = program.Claim()) {
    if (end->text.empty()) return end->status;
    return shared::ReportStartFailure(bridge::kProgramName, end->text, {}, end->status);
  }

  QApplication app(argc, argv);
  shared::desktop::StartDesktop("Pellgrin");
  QApplication::setQuitOnLastWindowClosed(false);
  bridge::TForm1 window(program);
  window.show();
  window.FormCreate();
  return QApplication::exec();
}
