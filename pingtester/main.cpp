// Quillet: the ping tester. Once a second it sends one ICMP echo to the host given on the command line
// (or typed into the box) and shows how many went out, how many failed and the success rate.
#include <QApplication>
#include <QStringList>

#include "pingtester/core/poco_ping.h"
#include "pingtester/ui/quillet_dlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillet"));
  // The host box takes the whole command line after the program name.
  const QString host = QCoreApplication::arguments().mid(1).join(QLatin1Char(' '));
  pingtester::PocoResolver resolver;
  pingtester::PocoPinger pinger;
  pingtester::CQuilletDlg dialog(resolver, pinger, host);
  dialog.exec();
  return 0;
}
