#include "shared/desktop/desktop_start.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "shared/desktop/program_icon.h"

namespace shared::desktop {

void StartDesktop(std::string_view program) {
  LoadQtChinese();
  QApplication::setWindowIcon(ProgramIcon(program));
  // Task bars match the window to its launcher (and so to its name and icon) by this name.
  QGuiApplication::setDesktopFileName(
      QString::fromUtf8(program.data(), static_cast<qsizetype>(program.size())).toLower());
}

bool LoadQtChinese() {
  // The windows speak Chinese whatever the session's language, so Qt's own texts do too.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace shared::desktop
