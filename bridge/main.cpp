// Pellgrin: the serial terminal bridge and menu loader. Argument: the back office's window handle, decimal.
#include <QApplication>
#include <optional>
#include <string>

#include "bridge/ui/form1.h"
#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/command_line.h"
#include "shared/desktop/desktop_start.h"
#include "shared/device_program.h"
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
  // Started without the back office's window, or while another copy runs: end at once, touching nothing.
  if (argc < 2) {
    return shared::StartFailed("Pellgrin", "没有后台窗口句柄：本程序由后台程序启动，第一个参数为它的窗口句柄",
                               shared::kBadCommandLine);
  }
  const std::string argument = argv[1];
  // "0" is a number too: the back office is then learned from its first message.
  const std::optional<platform::Hwnd> handle = platform::ParseHandle(argument);
  const platform::Hwnd back_office = handle.value_or(0);
  shared::DeviceProgramOptions options;
  options.title = bridge::kWindowTitle;
  options.second_start = shared::SecondStart::kEnds;
  options.back_office = back_office;
  options.hello_carries_window = true;
  options.stop_on_signals = true;
  options.program_folder = platform::ProgramFolder();
  options.written_folders = {"TXT"};
  shared::DeviceProgram program(options);
  if (!handle) {
    if (program.TellRunningCopy()) return 0;
    return shared::ReportStartFailure("Pellgrin", "“" + argument + "”不是有效的后台窗口句柄（十进制整数）",
                                      {}, shared::kBadCommandLine);
  }
  if (program.Claim() == shared::DeviceProgram::StartResult::kSecondStartEnds) return 0;

  QApplication app(argc, argv);
  shared::desktop::StartDesktop("Pellgrin");
  QApplication::setQuitOnLastWindowClosed(false);
  bridge::TForm1 window(options.program_folder);
  program.SetMessageHandler([&window](const platform::WindowMessage& message) {
    if (message.message == shared::WM_BACKOFFICE)
      window.Post([&window, lparam = message.lparam] { window.WMBackOffice(lparam); });
  });
  program.SetCloseHandler([&window] { window.Post([&window] { window.EndProgram(); }); });
  program.Listen();
  window.show();
  window.FormCreate();
  window.bridge().SetBackOffice(back_office);
  program.Hello();
  const int code = QApplication::exec();
  program.Stop();
  return code;
}
