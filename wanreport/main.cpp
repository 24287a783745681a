// Wendaro: the WAN address report service. Keeps the directory web service told of the address under
// which the restaurant can be reached, every AutoTime minutes (wendaro.ini in the program folder).
#include <QApplication>
#include <exception>

#include "platform/files.h"
#include "shared/command_line.h"
#include "shared/desktop/desktop_start.h"
#include "shared/device_program.h"
#include "shared/start_failure.h"
#include "wanreport/ui/w_wendaro.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = "Wendaro",
    .description = "外网地址上报服务：每隔 AutoTime 分钟把餐厅的外网地址报告给目录服务，并读回服务记下的地址",
    .arguments = {},
    .notes = {"设置在程序目录的 wendaro.ini（节 wendaro：SoftDog、PassWord、AutoTime、ServiceAddress）。"},
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  QApplication app(argc, argv);
  shared::desktop::StartDesktop("Wendaro");
  QApplication::setApplicationName(QStringLiteral("Wendaro"));
  // The window lives hidden in the tray; only its close ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  wanreport::w_wendaro::Options options;
  options.program_folder = platform::ProgramFolder();
  options.executable = options.program_folder / "Wendaro";
  options.on_closed = [] { QCoreApplication::quit(); };
  wanreport::w_wendaro window(std::move(options));
  // SIGTERM and SIGINT close the window as its own close command does, so the tray icon goes with it.
  shared::DeviceProgramOptions stop_options;
  stop_options.stop_on_signals = true;
  shared::DeviceProgram stop(stop_options);
  stop.SetCloseHandler([&window] { QMetaObject::invokeMethod(&window, [&window] { window.close(); }); });
  try {
    stop.Start();
  } catch (const std::exception& error) {
    return shared::ReportStartFailure("Wendaro", std::string("启动失败：") + error.what());
  }
  window.Open();
  return QApplication::exec();
}
