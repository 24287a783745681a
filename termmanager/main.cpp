// The ordering-terminal manager. Argument: the back office's window handle, decimal ("0": learned from the
// first message). The build's profile (TERMMANAGER_PROGRAM) decides what tells the three builds apart.
#include <QApplication>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "shared/command_line.h"
#include "shared/desktop/desktop_start.h"
#include "shared/device_program.h"
#include "shared/start_failure.h"
#include "termmanager/core/build_profile.h"
#include "termmanager/ui/main_frm.h"
#include "termmanager/ui/manager_application.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = TERMMANAGER_PROGRAM,
    .description = "点菜机管理：经串口基站轮询点菜机，请求交给后台程序，向点菜机下载菜谱，测试无线链路",
    .arguments = {{"<后台窗口句柄>", "后台程序的窗口句柄（十进制）；0：由后台的第一条消息得知"}},
    .notes = {},
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  using namespace termmanager;
  const BuildProfile& profile = ProfileFor(TERMMANAGER_PROGRAM);
  const std::string argument = argc >= 2 ? argv[1] : "";
  const std::optional<platform::Hwnd> owner = argc >= 2 ? platform::ParseHandle(argument) : std::nullopt;
  shared::DeviceProgramOptions options;
  options.title = kMainTitle;
  // A running copy is brought forward (or, in the later builds, told its new owner); this start ends.
  options.second_start =
      profile.hands_over_owner ? shared::SecondStart::kHandsOver : shared::SecondStart::kBringsForward;
  options.back_office = owner;
  options.hello_carries_window = true;
  options.stop_on_signals = true;
  options.program_folder = platform::ProgramFolder();
  options.written_folders = {"", "TXT"};
  shared::DeviceProgram program(options);
  if (!owner) {
    if (program.TellRunningCopy()) return 0;
    if (argc < 2) {
      return shared::StartFailed(TERMMANAGER_PROGRAM,
                                 "没有后台窗口句柄：本程序由后台程序启动，第一个参数为它的窗口句柄",
                                 shared::kBadCommandLine);
    }
    return shared::ReportStartFailure(TERMMANAGER_PROGRAM, "“" + argument + "”不是有效的整数值", {},
                                      shared::kBadCommandLine);
  }
  if (program.Claim() == shared::DeviceProgram::StartResult::kSecondStartEnds) return 0;

  ManagerApplication app(argc, argv);
  shared::desktop::StartDesktop(TERMMANAGER_PROGRAM);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(kMainTitle);
  ManagerOptions manager_options;
  manager_options.program_folder = options.program_folder;
  manager_options.profile = &profile;
  TMainFrm window(manager_options);
  // From here every error that escapes a window handler ends in the exception log and the program goes on.
  window.manager().exception_log().SetBoxShower(&ManagerApplication::ShowErrorBox);
  app.SetExceptionLog(&window.manager().exception_log());
  program.SetMessageHandler([&window](const platform::WindowMessage& m) {
    if (m.message == shared::WM_BACKOFFICE)
      window.Post([&window, w = m.wparam, l = m.lparam] { window.WMBackOffice(w, l); });
    if (m.message == shared::WM_NEW_OWNER) window.Post([&window, w = m.wparam] { window.WMNewOwner(w); });
    if (m.message == shared::WM_SYSCOMMAND) window.Post([&window, w = m.wparam] { window.WMSysCommand(w); });
  });
  program.SetCloseHandler([&window] { window.Post([&window] { window.EndProgram(); }); });
  program.Listen();
  window.manager().SetWindow(program.Window());
  window.manager().SetOwner(*owner);
  window.manager().Hello();
  window.StartUp();
  window.ShowTrayIcon();
  const int code = QApplication::exec();
  window.manager().End();
  program.Stop();
  return code;
}
