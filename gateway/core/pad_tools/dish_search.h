// The dish chooser's searches over its rows (GBK texts, ASCII case ignored).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gateway {

class DishSearch {
 public:
  // The first row whose text begins with `text`; `current` when none does or `text` is empty.
  static int First(const std::vector<std::string>& texts, std::string_view text, int current);
  // The next row after `current` (or the previous one before it) whose text begins with `text`; `current`
  // when none does.
  static int Next(const std::vector<std::string>& texts, std::string_view text, int current);
  static int Previous(const std::vector<std::string>& texts, std::string_view text, int current);
};

}  // namespace gateway
