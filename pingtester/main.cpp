// Quillet: the ping tester. Once a second it sends one ICMP echo to the host given on the command line
// (or typed into the box) and shows how many went out, how many failed and the success rate.
#include <QApplication>
#include <QStringList>
#include <exception>

#include "pingtester/core/icmp_pinger.h"
#include "pingtester/core/poco_ping.h"
#include "pingtester/ui/quillet_dlg.h"
#include "shared/command_line.h"
#include "shared/desktop/desktop_start.h"
#include "shared/device_program.h"
#include "shared/start_failure.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = "Quillet",
    .description = "Ping 测试：每秒向一个主机发送一个 ICMP 回显请求，显示发包数、失败数和收包率",
    .arguments = {{"[主机]", "要测试的主机名或 IPv4 地址（程序名后的整个命令行）"}},
    .notes = {"没有数据报 ICMP 套接字（net.ipv4.ping_group_range）时需要原始套接字权限："
              "setcap cap_net_raw+ep Quillet"},
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  QApplication app(argc, argv);
  shared::desktop::StartDesktop("Quillet");
  QApplication::setApplicationName(QStringLiteral("Quillet"));
  // The host box takes the whole command line after the program name.
  const QString host = QCoreApplication::arguments().mid(1).join(QLatin1Char(' '));
  pingtester::PocoResolver resolver;
  pingtester::IcmpPinger pinger;
  pingtester::CQuilletDlg dialog(resolver, pinger, host);
  // SIGTERM and SIGINT end the dialog as its close box does.
  shared::DeviceProgramOptions stop_options;
  stop_options.stop_on_signals = true;
  shared::DeviceProgram stop(stop_options);
  stop.SetCloseHandler([&dialog] { QMetaObject::invokeMethod(&dialog, [&dialog] { dialog.reject(); }); });
  try {
    stop.Start();
  } catch (const std::exception& error) {
    return shared::ReportStartFailure("Quillet", std::string("启动失败：") + error.what());
  }
  dialog.exec();
  return 0;
}
