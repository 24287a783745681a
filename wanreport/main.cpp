// Wendaro: the WAN address report service. Keeps the directory web service told of the address under
// which the restaurant can be reached, every AutoTime minutes (wendaro.ini in the program folder).
#include <QApplication>

#include "platform/files.h"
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
  return QApplication::exec();
}
