// What the take-over test and its copies agree on.
#pragma once

#include <cstdint>

namespace shared::testing {

inline constexpr const char* kTakeoverName = "__VY_MUTEXT";
inline constexpr std::uint32_t kCopyRunning = 0x7001;

}  // namespace shared::testing
