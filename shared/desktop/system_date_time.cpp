#include "shared/desktop/system_date_time.h"

#include <QRegularExpression>

namespace shared::desktop {

QString LongTimeFormat(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  // The zone field ("t", maybe in brackets) with the blanks that set it apart.
  static const QRegularExpression zone(QStringLiteral("\\s*\\[?t+\\]?\\s*"));
  format.replace(zone, QStringLiteral(" "));
  format = format.trimmed();
  if (locale.language() == QLocale::Chinese && format.startsWith(QStringLiteral("HH"))) format.remove(0, 1);
  return format;
}

QString SystemDateTimeText(const QDateTime& at, const QLocale& locale) {
  return locale.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         locale.toString(at.time(), LongTimeFormat(locale));
}

}  // namespace shared::desktop
