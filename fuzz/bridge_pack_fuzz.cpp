// The menu table packers on arbitrary table files: records keep their fixed sizes, and a refusal never
// comes with bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/core/bin_table_file.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto type = static_cast<bridge::TableType>(data[0] % bridge::kTableTypes + 1);
  const auto lines =
      platform::SplitLines(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const bridge::PackResult packed = bridge::PackTable(type, lines);
  if (packed.bytes && !packed.error.empty()) __builtin_trap();
  if (!packed.bytes && packed.error.empty()) __builtin_trap();
  if (packed.bytes && type == bridge::TableType::kDish &&
      packed.bytes->size() % bridge::kDishRecordBytes != 0) {
    __builtin_trap();
  }
  if (packed.bytes && type == bridge::TableType::kSetMeal &&
      packed.bytes->size() % bridge::kTableRecordBytes != 0) {
    __builtin_trap();
  }
  return 0;
}
