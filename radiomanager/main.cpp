// VY: the radio terminal manager. Started by the back office with its window handle as the argument, in
// the program folder that holds VY.ini, the exchange folder TXT and the device library VYSDK_KELD.so.
#include <QApplication>
#include <string>
#include <vector>

#include "platform/files.h"
#include "radiomanager/ui/vy_dlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8("无线点菜机管理"));
  QApplication::setQuitOnLastWindowClosed(false);
  std::vector<std::string> args;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) args.push_back(arg.toStdString());

  radiomanager::CVYDlg dialog(platform::ProgramFolder(), args);
  dialog.show();
  dialog.Start();
  return QApplication::exec();
}
