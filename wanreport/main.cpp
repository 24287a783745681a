// Wendaro: the WAN address report service. Keeps the directory web service told of the address under
// which the restaurant can be reached, every AutoTime minutes (wendaro.ini in the program folder).
#include <QApplication>

#include "platform/files.h"
#include "shared/device_program.h"
#include "wanreport/ui/w_wendaro.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Wendaro"));
  // The window lives hidden in the tray; only its close ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  wanreport::w_wendaro::Options options;
  options.program_folder = platform::ProgramFolder();
  options.executable = options.program_folder / "Wendaro";
  options.on_closed = [] { QCoreApplication::quit(); };
  wanreport::w_wendaro window(std::move(options));
  window.Open();
  // SIGTERM and SIGINT close the window as its own close command does, so the tray icon goes with it.
  shared::DeviceProgramOptions stop_options;
  stop_options.stop_on_signals = true;
  shared::DeviceProgram stop(stop_options);
  stop.SetCloseHandler([&window] { QMetaObject::invokeMethod(&window, [&window] { window.close(); }); });
  stop.Start();
  return QApplication::exec();
}
