// Orvane: the handheld ordering gateway. Arguments: the back office's window handle, then the watchdog's
// (both optional, decimal).
#include <QApplication>
#include <string>
#include <vector>

#include "gateway/ui/frm_vy_main.h"
#include "platform/files.h"
#include "shared/command_line.h"
#include "shared/desktop/desktop_start.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = gateway::kProgramName,
    .description = "手持点菜网关：平板、手机和掌上电脑经 TCP 点菜，请求经交换目录 TXT 交给后台程序",
    .arguments = {{"[后台窗口句柄]", "后台程序的窗口句柄（十进制）；没有时照常运行，只是不问候后台"},
                  {"[看门狗窗口句柄]", "看门狗的窗口句柄（十进制）；每秒向它报到"}},
    .notes = {"环境变量 ORVANE_LISTEN_ADDRESS、ORVANE_PORT：TCP 和 UDP 服务的地址和端口（测试和演示用）。"},
};

}  // namespace

int main(int argc, char** argv) {
  // Answered before QApplication exists, so help and version need no display.
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  QApplication app(argc, argv);
  shared::desktop::StartDesktop("Orvane");
  QApplication::setApplicationName(QString::fromUtf8("接口服务"));
  // Closing the window does not end the event loop; the gateway goes on serving until something
  // asks the application to quit.
  QApplication::setQuitOnLastWindowClosed(false);
  std::vector<std::string> args;
  // Read from Qt after QApplication has taken out its own options; mid(1) drops the program name,
  // so the first entry is the first real argument.
  for (const QString& arg : QCoreApplication::arguments().mid(1)) args.push_back(arg.toStdString());

  gateway::TfrmVYMain window(platform::ProgramFolder(), args, gateway::ProgramOptions::ForExecutable());
  // A failed start returns before the window is shown or the event loop runs.
  if (!window.Start()) return 1;  // the window said why
  window.show();
  return QApplication::exec();
}
