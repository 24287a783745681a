// A terminal's request text and a reply file's first line: the request lines never gain a line break, and
// a reply code is looked up without reading past its line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/core/op_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int op = data[0] % bridge::kOpCount;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto lines = bridge::BuildRequestLines(op, data[1], text, "090512171226");
  if (!lines) __builtin_trap();
  for (const std::string& line : lines->lines) {
    if (line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  }
  if (lines->log_lines.size() != lines->lines.size()) __builtin_trap();
  const std::string code = bridge::ReplyCodeOfLine(text);
  if (code.size() > 4) __builtin_trap();
  if (const auto index = bridge::OpIndexOfCode(code); index && (*index < 0 || *index >= bridge::kOpCount)) {
    __builtin_trap();
  }
  return 0;
}
