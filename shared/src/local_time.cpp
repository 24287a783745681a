#include "shared/local_time.h"

#include <cstdio>

namespace shared {

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  return LocalTime(std::chrono::system_clock::to_time_t(t));
}

std::string FormatLocalTime(const std::string& pattern, std::chrono::system_clock::time_point t) {
  std::string expanded = pattern;
  if (const std::size_t at = expanded.find("%f"); at != std::string::npos) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    char millis[8];
    std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(since_epoch.count() % 1000 + 1000) % 1000);
    expanded.replace(at, 2, millis);
  }
  return FormatLocalTime(expanded, LocalTime(t));
}

std::string FormatLocalTime(const std::string& pattern, const std::tm& local) {
  char text[256];
  return std::string(text, std::strftime(text, sizeof text, pattern.c_str(), &local));
}

std::string FormatLocalTime(const std::string& pattern, std::time_t t) {
  return FormatLocalTime(pattern, std::chrono::system_clock::from_time_t(t));
}

}  // namespace shared
