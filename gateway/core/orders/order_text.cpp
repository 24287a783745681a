/*
 * Searches GBK text one whole character at a time and builds the day-and-number mark of a dish.
 * The contains tests go through GbkFind, with UTF-8 words converted to GBK first. The day comes
 * from the local clock unless an override is set.
 */
#include "gateway/core/orders/order_text.h"

#include <ctime>

#include "gateway/core/request_path/text_helpers.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace gateway {

namespace {

std::function<int()>& DayOverride() {
  static std::function<int()> day;
  return day;
}

int DayOfMonth() {
  if (DayOverride()) return DayOverride()();
  return shared::LocalTime().tm_mday;
}

}  // namespace

std::size_t GbkFind(std::string_view text, std::string_view what, std::size_t from) {
  if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
  // Walks from the beginning even when `from` is larger, since character starts can't be told from
  // the middle of GBK text.
  for (std::size_t pos = 0; pos < text.size(); pos += shared::GbkCharLength(text, pos)) {
    if (pos >= from && text.substr(pos, what.size()) == what) return pos;
  }
  return std::string_view::npos;
}

bool GbkContains(std::string_view text, std::string_view what) {
  return GbkFind(text, what) != std::string_view::npos;
}

bool GbkContainsAny(std::string_view text, std::initializer_list<std::string_view> utf8_words) {
  for (std::string_view word : utf8_words) {
    if (GbkContains(text, Gbk(word))) return true;
  }
  return false;
}

}  // namespace gateway

namespace gateway {

std::string DishMark(std::string_view uid) {
  const int day = DayOfMonth() % 100;
  std::string mark{static_cast<char>('0' + day / 10), static_cast<char>('0' + day % 10)};
  mark += PadLeft(BlankControlBytes(uid), "0", 4);
  mark.insert(2, ":");
  // Position 5 counts the colon just added: 160012, 16:0012, 16:00:12.
  mark.insert(5, ":");
  return mark;
}

void SetDayOfMonthForTesting(std::function<int()> day) {
  DayOverride() = std::move(day);
}

}  // namespace gateway
