/*
 * Prefix searches over a list of row texts, from the top, forwards or backwards. The searches do
 * not wrap around, and without a match they return current, so a selection stays where it was.
 */
#include "gateway/core/pad_tools/dish_search.h"

#include "shared/gbk.h"

namespace gateway {

namespace {

bool BeginsWith(const std::string& candidate, const std::string& upper_text) {
  // The text must already be in upper case. Each string starts with an empty one, so without the
  // first test an empty search would match the nearest row.
  return !upper_text.empty() && shared::GbkUpper(candidate).starts_with(upper_text);
}

}  // namespace

int DishSearch::First(const std::vector<std::string>& texts, std::string_view text, int current) {
  const std::string upper = shared::GbkUpper(text);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (BeginsWith(texts[i], upper)) return static_cast<int>(i);
  }
  return current;
}

int DishSearch::Next(const std::vector<std::string>& texts, std::string_view text, int current) {
  const std::string upper = shared::GbkUpper(text);
  // With current at -1 the scan starts at row 0.
  for (int i = current + 1; i < static_cast<int>(texts.size()); ++i) {
    if (BeginsWith(texts[static_cast<std::size_t>(i)], upper)) return i;
  }
  return current;
}

int DishSearch::Previous(const std::vector<std::string>& texts, std::string_view text, int current) {
  const std::string upper = shared::GbkUpper(text);
  // A current beyond the end is cut back: with 5 rows and current 9 the scan starts at row 4.
  for (int i = std::min(current, static_cast<int>(texts.size())) - 1; i >= 0; --i) {
    if (BeginsWith(texts[static_cast<std::size_t>(i)], upper)) return i;
  }
  return current;
}

}  // namespace gateway
