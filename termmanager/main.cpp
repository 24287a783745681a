// The ordering-terminal manager. Argument: the back office's window handle, decimal ("0": learned from the
// first message). The build's profile (TERMMANAGER_PROGRAM) decides what tells the three builds apart.
#include <QApplication>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/winmsg.h"
#include "shared/command_line.h"
#include "shared/desktop/desktop_start.h"
#include "shared/start_failure.h"
#include "termmanager/core/build_profile.h"
#include "termmanager/core/terminal_manager.h"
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
  // A help or version request ends here, before the manager or any Qt object exists.
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  using namespace termmanager;
  const std::string argument = argc >= 2 ? argv[1] : "";
  ManagerOptions options;
  options.program_folder = platform::ProgramFolder();
  options.profile = &ProfileFor(TERMMANAGER_PROGRAM);
  // nullopt stands for both a missing argument and one that is no number; argc tells them apart
  // below. A handle of 0 is still a value and passes the check.
  options.back_office = argc >= 2 ? platform::ParseHandle(argument) : std::nullopt;
  TerminalManager manager(options);
  if (!options.back_office) {
    // A running copy is tried before the argument is judged, so with one running even a bad
    // argument ends with status 0.
    if (manager.TellRunningCopy()) return 0;
    if (argc < 2) {
      return shared::StartFailed(TERMMANAGER_PROGRAM,
                                 "没有后台窗口句柄：本程序由后台程序启动，第一个参数为它的窗口句柄",
                                 shared::kBadCommandLine);
    }
    return shared::ReportStartFailure(TERMMANAGER_PROGRAM, "“" + argument + "”不是有效的整数值", {},
                                      shared::kBadCommandLine);
  }
  std::string failure;
  // The claim comes before Qt is set up, so a second start or a failed one ends without creating
  // the application or a window.
  switch (manager.Claim(&failure)) {
    case TerminalManager::Start::kSecondStartEnds:
      return 0;
    case TerminalManager::Start::kFailed:
      return shared::ReportStartFailure(TERMMANAGER_PROGRAM, failure);
    case TerminalManager::Start::kRunning:
      break;
  }

  ManagerApplication app(argc, argv);
  shared::desktop::StartDesktop(TERMMANAGER_PROGRAM);
  // Qt would otherwise leave the event loop when the last window closes, and the tray icon would
  // go with it.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(kMainTitle);
  TMainFrm window(manager);
  // From here every error that escapes a window handler ends in the exception log and the program goes on.
  manager.exception_log().SetBoxShower(&ManagerApplication::ShowErrorBox);
  app.SetExceptionLog(&manager.exception_log());
  window.StartUp();
  window.ShowTrayIcon();
  const int code = QApplication::exec();
  // Runs after the event loop has returned but while window and app still exist; manager, declared
  // before them, is destroyed last.
  manager.End();
  return code;
}
