// Orvane: the handheld ordering gateway. Arguments: the back office's window handle, then the watchdog's
// (both optional, decimal).
//
// Environment (tests and the demo): ORVANE_LISTEN_ADDRESS binds the TCP and UDP servers to that address
// instead of every interface; ORVANE_PORT replaces the edition's port (0: any free port).
#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/ui/frm_vy_main.h"
#include "platform/files.h"

namespace {

gateway::ProgramOptions OptionsFromEnvironment() {
  gateway::ProgramOptions options;
  options.stop_on_signals = true;
  if (const char* address = std::getenv("ORVANE_LISTEN_ADDRESS"); address && *address) {
    options.listen_address = address;
  }
  if (const char* port = std::getenv("ORVANE_PORT"); port && *port) options.port = std::atoi(port);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8("接口服务"));
  QApplication::setQuitOnLastWindowClosed(false);
  std::vector<std::string> args;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) args.push_back(arg.toStdString());

  gateway::TfrmVYMain window(platform::ProgramFolder(), args, OptionsFromEnvironment());
  window.show();
  if (!window.Start()) return 1;
  return QApplication::exec();
}
