// Money text from tables and replies: any bytes parse or are refused, and a parsed value written out and
// parsed again is the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/currency.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = shared::Currency::Parse(text);
  if (!value) return 0;
  if (shared::Currency::Parse(value->ToString()) != value) __builtin_trap();
  // Four decimals lose nothing.
  if (shared::Currency::Parse(value->ToFixed(4)) != value) __builtin_trap();
  for (int decimals = 0; decimals < 4; ++decimals) (void)value->ToFixed(decimals);
  return 0;
}
