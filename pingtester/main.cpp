// Quillet: the ping tester. Once a second it sends one ICMP echo to the host given on the command line
// (or typed into the box) and shows how many went out, how many failed and the success rate.
#include <QApplication>
#include <QStringList>

#include "pingtester/core/poco_ping.h"
#include "pingtester/ui/quillet_dlg.h"
#include "shared/device_program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillet"));
  // The host box takes the whole command line after the program name.
  const QString host = QCoreApplication::arguments().mid(1).join(QLatin1Char(' '));
  pingtester::PocoResolver resolver;
  pingtester::PocoPinger pinger;
  pingtester::CQuilletDlg dialog(resolver, pinger, host);
  // SIGTERM and SIGINT end the dialog as its close box does.
  shared::DeviceProgramOptions stop_options;
  stop_options.stop_on_signals = true;
  shared::DeviceProgram stop(stop_options);
  stop.SetCloseHandler([&dialog] { QMetaObject::invokeMethod(&dialog, [&dialog] { dialog.reject(); }); });
  stop.Start();
  dialog.exec();
  return 0;
}
