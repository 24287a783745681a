/*
 * Turns the text of the port table into numbers, a terminal's frame address and a port's exchange
 * slot, with 0 for text that does not qualify.
 */
#include "termmanager/core/port_table.h"

#include "shared/gbk.h"

namespace termmanager {

std::uint8_t TDcjXx::Address() const {
  const std::string_view text = shared::TrimBytes(Number);
  // Three digits give at most 999, so the sum below cannot overflow.
  if (text.empty() || text.size() > 3) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 253 ? static_cast<std::uint8_t>(value) : 0;
}

int TMComDcj::Slot() const {
  if (PortName.size() != 4 || !shared::EqualsNoCase(std::string_view(PortName).substr(0, 3), "COM")) return 0;
  const char digit = PortName[3];
  return digit >= '1' && digit <= '8' ? digit - '0' : 0;
}

}  // namespace termmanager
