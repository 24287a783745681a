// The manager's application object: every error that escapes a handler of the window thread ends in the
// exception log, with the active window's caption and a picture of the screen, and the program goes on.
#pragma once

#include <QApplication>
#include <optional>
#include <string>

#include "termmanager/core/exception_log.h"

namespace termmanager {

class ManagerApplication : public QApplication {
 public:
  ManagerApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  // Installed once at start; nullptr removes it (errors then escape as Qt lets them).
  void SetExceptionLog(ExceptionLog* log) { log_ = log; }
  bool notify(QObject* receiver, QEvent* event) override;

  // What the handler sees of the window thread: the active window's caption and the screen.
  static ExceptionLog::Screen CurrentScreen();
  // The whole primary screen as JPEG at quality 20; nullopt without a screen.
  static std::optional<std::string> ScreenPicture();
  // The box of an error: a critical box titled "错误", or an information box with an OK button.
  static void ShowErrorBox(const ErrorBox& box);

 private:
  ExceptionLog* log_ = nullptr;
};

}  // namespace termmanager
