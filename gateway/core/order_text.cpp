/*
 * Searches GBK text character by character.
 */
#include "core/order_text.h"

#include "core/text_helpers.h"
#include "shared/gbk.h"

namespace gateway {

std::size_t GbkFind(std::string_view text, std::string_view what, std::size_t from) {
  // An empty search text matches at `from` itself, up to and including the end.
  if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
  // The walk starts at 0 even for a later `from`, because character boundaries are known only from
  // the beginning.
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
    // The words arrive in UTF-8 and must be converted before their bytes can match.
    if (GbkContains(text, Gbk(word))) return true;
  }
  return false;
}

}  // namespace gateway
