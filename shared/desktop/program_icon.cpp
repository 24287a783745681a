/*
 * Finds a program's icon among the built-in resources by its lower-cased name: "VY" leads to
 * ":/icons/vy.svg".
 */
#include "shared/desktop/program_icon.h"

#include <QFile>

namespace shared::desktop {

QIcon ProgramIcon(std::string_view program) {
  const QString name = QString::fromUtf8(program.data(), static_cast<qsizetype>(program.size())).toLower();
  const QString file = QStringLiteral(":/icons/%1.svg").arg(name);
  if (program.empty() || !QFile::exists(file)) return {};
  return QIcon(file);
}

}  // namespace shared::desktop
