/*
 * Reports a failed program start in the log and, where a display can be used, in a message box.
 * ReportStartFailure logs first through StartFailed, whose returned status it passes on, then asks
 * DisplayAvailable before touching any widget.
 */
#include "shared/start_failure.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "shared/command_line.h"

namespace shared {
namespace {

// Prefixes are compared because Qt allows options after the plugin name, as in
// "offscreen:key=value".
bool HeadlessPlatform(std::string_view name) {
  return name.starts_with("offscreen") || name.starts_with("minimal");
}

// A variable set to an empty string counts as unset.
bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

}  // namespace

bool DisplayAvailable() {
  if (QCoreApplication::instance()) {
    // A console application cannot show a box, and no second application may be made beside it.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
           !HeadlessPlatform(QGuiApplication::platformName().toStdString());
  }
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && HeadlessPlatform(platform)) {
    return false;
  }
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

int ReportStartFailure(std::string_view program, std::string_view log_text, std::string_view message,
                       int status) {
  status = StartFailed(program, log_text, status);
  if (!DisplayAvailable()) return status;
  std::unique_ptr<QApplication> own;
  if (!QCoreApplication::instance()) {
    // QApplication keeps references to argc and argv, so they must outlive it; static storage
    // ensures that.
    static int argc = 1;
    static char name[] = "start-failure";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
  }
  const std::string_view text = message.empty() ? log_text : message;
  // The box blocks until it is closed; sizes are passed because a string_view need not end in a
  // null byte.
  QMessageBox::critical(nullptr, QString::fromUtf8(program.data(), static_cast<qsizetype>(program.size())),
                        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  return status;
}

}  // namespace shared
