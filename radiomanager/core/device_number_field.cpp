/*
 * Finds the machine number in a terminal request by request kind and keeps, shortens or removes it
 * according to a setting. Requests of an unlisted kind, or too short to hold the field, pass
 * through unchanged.
 */
#include "radiomanager/core/device_number_field.h"

#include <array>
#include <utility>

namespace radiomanager {

namespace {

constexpr std::array<std::pair<int, int>, 30> kFieldStarts = {{
    {1, 0},  {16, 0}, {19, 0}, {29, 0},  {17, 3},  {18, 5},  {20, 5},  {6, 8},   {10, 8},  {13, 8},
    {15, 8}, {25, 8}, {33, 8}, {31, 10}, {36, 11}, {3, 14},  {14, 14}, {26, 14}, {35, 14}, {4, 16},
    {5, 16}, {7, 17}, {2, 18}, {27, 19}, {34, 19}, {32, 33}, {22, 34}, {12, 46}, {11, 59}, {0, -1},
}};

}  // namespace

// The entry with start -1 fails the range test, so kind 0 gives nullopt just like an unlisted
// kind.
std::optional<std::size_t> DeviceNumberField(int kind) {
  for (const auto& [k, start] : kFieldStarts) {
    if (k == kind && start >= 0) return static_cast<std::size_t>(start);
  }
  return std::nullopt;
}

std::string ApplyDevIdSetting(std::string_view text, int kind, int dev_id_setting) {
  const auto start = DeviceNumberField(kind);
  if (!start || dev_id_setting == 2) return std::string(text);
  const std::size_t d = *start + kRequestHeaderBytes;
  // A text that ends before its field is passed on whole.
  if (text.size() < d + kDeviceNumberBytes) return std::string(text);
  if (dev_id_setting == 1) {
    std::string out;
    const bool tc = text.substr(0, 4) == "TC  " && d >= 37;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Dropping the first three of ten characters leaves the last seven.
      if (i >= d && i < d + 3) continue;
      if (tc && (i == 35 || i == 36)) continue;
      out += text[i];
    }
    return out;
  }
  if (dev_id_setting == 0) {
    const std::string_view after = text.substr(d + kDeviceNumberBytes);
    // When only the line end follows the field, it goes too; otherwise the one character after the
    // field is removed with it.
    if (after == "\r\n") return std::string(text.substr(0, d));
    std::string out(text.substr(0, d));
    if (after.size() > 1) out += after.substr(1);
    return out;
  }
  return std::string(text);
}

}  // namespace radiomanager
