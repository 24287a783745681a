// A fixed local time, written the way people read it (year 2026, month 12), for code under test that takes
// "now" as a broken-down time. Fields not named (weekday, day of the year, summer time) stay zero.
#pragma once

#include <ctime>

namespace testsupport {

inline std::tm LocalTimeAt(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

}  // namespace testsupport
