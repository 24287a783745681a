// VY: the radio terminal manager. Started by the back office with its window handle as the argument, in
// the program folder that holds VY.ini, the exchange folder TXT and the device library VYSDK_KELD.so.
#include <QApplication>
#include <string>
#include <vector>

#include "platform/files.h"
#include "radiomanager/core/vy_program.h"
#include "radiomanager/ui/vy_dlg.h"
#include "shared/command_line.h"
#include "shared/desktop/desktop_start.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = "VY",
    .description =
        "无线点菜机管理：经设备库 VYSDK_KELD.so 连接无线基站和点菜机，请求交给后台程序，向点菜机下载菜谱",
    .arguments = {{"<后台窗口句柄>", "后台程序的窗口句柄（十进制）"}},
    .notes = {},
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  QApplication app(argc, argv);
  shared::desktop::StartDesktop("VY");
  QApplication::setApplicationName(QString::fromUtf8("无线点菜机管理"));
  QApplication::setQuitOnLastWindowClosed(false);
  std::vector<std::string> args;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) args.push_back(arg.toStdString());

  radiomanager::VyProgram program(platform::ProgramFolder(), args);
  radiomanager::CVYDlg dialog(program);
  if (const auto status = dialog.Start()) return *status;
  return QApplication::exec();
}
