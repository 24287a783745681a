// Text work of the table and dish handlers: character-aligned search in GBK text (a byte search could match
// the trail byte of one character and the lead byte of the next: "啊岩" holds the bytes of "⊙"), and the
// mark a dish line carries.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace gateway {

// Position of `what` in `text` at or after byte `from`, matching only where a character starts; npos when
// absent.
std::size_t GbkFind(std::string_view text, std::string_view what, std::size_t from = 0);
bool GbkContains(std::string_view text, std::string_view what);
// True when `text` holds any of the system texts given in UTF-8.
bool GbkContainsAny(std::string_view text, std::initializer_list<std::string_view> utf8_words);

// "dd" (today's day of the month) and the dish's number on the device in four digits, with colons after the
// second and fourth character: on the 16th dish 12 is 16:00:12.
std::string DishMark(std::string_view uid);
// Replaces the day of the month (tests); an empty function restores the local clock.
void SetDayOfMonthForTesting(std::function<int()> day);

}  // namespace gateway
