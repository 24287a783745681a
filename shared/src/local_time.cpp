#include "shared/local_time.h"

#include <array>
#include <cstdio>

namespace shared {

namespace {

// What a broken-down local time depends on besides the second: the zone tzset() last read.
struct Zone {
  long offset = 0;
  const char* name = nullptr;
  bool operator==(const Zone&) const = default;
};

Zone CurrentZone() {
  return {::timezone, ::tzname[0]};
}

// Request lines and logs ask for the time many times a second: each thread keeps the texts of the current
// second for the last few patterns, and the broken-down time of its last second.
struct CachedText {
  std::string pattern;
  std::time_t second = -1;
  Zone zone;
  std::string before_millis, after_millis;  // the pattern's text either side of its first "%f"
  bool has_millis = false;
};

}  // namespace

std::tm LocalTime(std::time_t t) {
  thread_local std::time_t cached_second = -1;
  thread_local Zone cached_zone;
  thread_local std::tm cached{};
  const Zone zone = CurrentZone();
  if (t != cached_second || zone != cached_zone || cached_second == -1) {
    localtime_r(&t, &cached);
    cached_second = t;
    cached_zone = CurrentZone();  // localtime_r may have read the zone for the first time
  }
  return cached;
}

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  return LocalTime(std::chrono::system_clock::to_time_t(t));
}

std::string FormatLocalTime(const std::string& pattern, std::chrono::system_clock::time_point t) {
  const auto since_epoch = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t second = static_cast<std::time_t>(since_epoch / 1000 - (since_epoch % 1000 < 0 ? 1 : 0));
  const int millis = static_cast<int>((since_epoch % 1000 + 1000) % 1000);

  thread_local std::array<CachedText, 4> cache;
  thread_local std::size_t next = 0;
  const Zone zone = CurrentZone();
  CachedText* entry = nullptr;
  for (CachedText& c : cache) {
    if (c.second == second && c.zone == zone && c.pattern == pattern) entry = &c;
  }
  if (!entry) {
    entry = &cache[next];
    next = (next + 1) % cache.size();
    const std::tm local = LocalTime(second);
    const std::size_t at = pattern.find("%f");
    entry->has_millis = at != std::string::npos;
    entry->before_millis = FormatLocalTime(pattern.substr(0, at), local);
    entry->after_millis = entry->has_millis ? FormatLocalTime(pattern.substr(at + 2), local) : std::string();
    entry->pattern = pattern;
    entry->second = second;
    entry->zone = CurrentZone();
  }
  if (!entry->has_millis) return entry->before_millis;
  std::string text;
  text.reserve(entry->before_millis.size() + 3 + entry->after_millis.size());
  text.append(entry->before_millis);
  const char digits[3] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                          static_cast<char>('0' + millis % 10)};
  text.append(digits, 3);
  text.append(entry->after_millis);
  return text;
}

std::string FormatLocalTime(const std::string& pattern, const std::tm& local) {
  char text[256];
  return std::string(text, std::strftime(text, sizeof text, pattern.c_str(), &local));
}

std::string FormatLocalTime(const std::string& pattern, std::time_t t) {
  return FormatLocalTime(pattern, std::chrono::system_clock::from_time_t(t));
}

}  // namespace shared
