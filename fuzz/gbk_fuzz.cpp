// GBK text helpers on arbitrary bytes: conversions never throw and give whole UTF-16 units; cutting and
// padding never split a two-byte character. The first two bytes are the cut's start and width.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/gbk.h"

namespace {

// Where each character of `text` starts, and its end.
std::vector<std::size_t> Boundaries(std::string_view text) {
  std::vector<std::size_t> at;
  for (std::size_t pos = 0; pos < text.size(); pos += shared::GbkCharLength(text, pos)) at.push_back(pos);
  at.push_back(text.size());
  return at;
}

void Conversions(std::string_view bytes) {
  const std::string utf16 = shared::GbkToUtf16le(bytes);
  if (utf16.size() % 2 != 0 || shared::Utf8ToUtf16le(bytes).size() % 2 != 0) __builtin_trap();
  (void)shared::GbkToUtf8(bytes);
  (void)shared::Utf8ToGbk(bytes);
  (void)shared::Utf16leToGbk(bytes);
  (void)shared::Utf16leToUtf8(bytes);
  (void)shared::GbkUpper(bytes);
  (void)shared::BlankControlBytes(bytes);
}

void Cuts(std::string_view text, std::size_t from, std::size_t width) {
  const std::vector<std::size_t> at = Boundaries(text);
  // The characters wholly inside [from, from + width), nothing else.
  std::string inside;
  for (std::size_t i = 0; i + 1 < at.size(); ++i) {
    if (at[i] >= from && at[i + 1] <= from + width) inside.append(text.substr(at[i], at[i + 1] - at[i]));
  }
  if (shared::GbkSubstr(text, from, width) != inside) __builtin_trap();

  // The longest whole-character prefix within `width`, then fill.
  std::size_t kept = 0;
  for (std::size_t end : at) {
    if (end <= width) kept = end;
  }
  const std::string right = shared::GbkPadRight(text, width, '.');
  if (right != std::string(text.substr(0, kept)) + std::string(width - kept, '.')) __builtin_trap();
  const std::string left = shared::GbkPadLeft(text, width, '.');
  if (left != std::string(width - kept, '.') + std::string(text.substr(0, kept))) __builtin_trap();
  if (shared::GbkPrefix(text, width) != text.substr(0, kept)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Conversions(bytes);
  if (size < 2) return 0;
  Cuts(bytes.substr(2), data[0], data[1]);
  return 0;
}
