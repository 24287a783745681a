// Pellgrin: the serial terminal bridge and menu loader. Argument: the back office's window handle, decimal.
#include <QApplication>
#include <cstdio>
#include <string>

#include "bridge/ui/form1.h"
#include "platform/files.h"
#include "platform/window_claim.h"
#include "shared/back_office.h"
#include "shared/device_program.h"

int main(int argc, char** argv) {
  // Started without the back office's window, or while another copy runs: end at once, touching nothing.
  if (argc < 2 || platform::FindWindowByTitle(bridge::kWindowTitle) != 0) return 0;
  const std::string argument = argv[1];
  const platform::Hwnd back_office = platform::ParseHandle(argument);
  if (back_office == 0) {
    std::fprintf(stderr, "'%s' is not a valid integer value\n", argument.c_str());
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  shared::DeviceProgramOptions options;
  options.title = bridge::kWindowTitle;
  options.second_start = shared::SecondStart::kEnds;
  options.back_office = back_office;
  options.hello_carries_window = true;
  options.stop_on_signals = true;
  shared::DeviceProgram program(options);
  bridge::TForm1 window(platform::ProgramFolder());
  program.SetMessageHandler([&window](const platform::WindowMessage& message) {
    if (message.message == shared::WM_BACKOFFICE)
      window.Post([&window, lparam = message.lparam] { window.WMBackOffice(lparam); });
  });
  program.SetCloseHandler([&window] { window.Post([&window] { window.EndProgram(); }); });
  if (program.Start() == shared::DeviceProgram::StartResult::kSecondStartEnds) return 0;
  window.show();
  window.FormCreate();
  window.bridge().SetBackOffice(back_office);
  program.Hello();
  const int code = QApplication::exec();
  program.Stop();
  return code;
}
