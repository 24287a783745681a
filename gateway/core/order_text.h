// Character-aligned search in GBK text for the table and dish handlers: a byte search could match the trail
// byte of one character and the lead byte of the next ("啊岩" holds the bytes of "⊙").
#pragma once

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

}  // namespace gateway
