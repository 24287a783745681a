// Frame bytes written the way a line monitor shows them: two hex digits and a blank each ("00 05 FA ").
#pragma once

#include <string>
#include <string_view>

#include "termmanager/core/port_table.h"

namespace termmanager {

inline Bytes Hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace termmanager
