// Date and time as the system's locale writes them: its short date and long time format.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace shared::desktop {

// The long time format without a time-zone name (Qt's long format adds one); Chinese locales write the
// hour without a leading zero ("4:44:25"), as their classic system format does.
QString LongTimeFormat(const QLocale& locale);
// Short date, a blank, long time: "2026/12/18 4:44:25" under zh_CN.
QString SystemDateTimeText(const QDateTime& at, const QLocale& locale = QLocale::system());

}  // namespace shared::desktop
