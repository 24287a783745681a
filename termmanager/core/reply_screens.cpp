#include "termmanager/core/reply_screens.h"

#include <algorithm>

#include "shared/gbk.h"

namespace termmanager {
namespace {

std::string FrameSafe(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\0' || c == '\xFF'; }, ' ');
  return out;
}

std::vector<Bytes> CutScreens(std::string_view text) {
  std::vector<Bytes> screens;
  while (!text.empty() && screens.size() < kMaxScreens) {
    screens.emplace_back(text.substr(0, kScreenBytes));
    text.remove_prefix(std::min(kScreenBytes, text.size()));
  }
  return screens;
}

}  // namespace

std::string FixColumnBreaks(std::string_view input) {
  std::string text(input);
  for (std::size_t column = 0; column < text.size(); column += kRowBytes) {
    const std::size_t end = std::min(column + kRowBytes, text.size());
    bool in_char = false;
    for (std::size_t i = column; i < end; ++i) {
      if (in_char) {
        in_char = false;
      } else if (static_cast<unsigned char>(text[i]) > 0x80) {
        in_char = true;
      }
    }
    // The column's last byte starts a character: move the character to the next column.
    if (in_char && end == column + kRowBytes) text.insert(end - 1, 1, ' ');
  }
  return text;
}

std::vector<Bytes> LayOutRows(const std::vector<std::string>& lines) {
  std::string text;
  std::vector<Bytes> screens;
  for (const std::string& raw : lines) {
    const std::string line = FrameSafe(raw);
    std::string row;
    if (line.size() <= kRowBytes) {
      row = line + std::string(kRowBytes - line.size(), ' ');
    } else {
      row = FixColumnBreaks(line);
      row.resize((row.size() + kRowBytes - 1) / kRowBytes * kRowBytes, ' ');
    }
    text += row;
    while (text.size() >= kScreenBytes) {
      screens.push_back(text.substr(0, kScreenBytes));
      text.erase(0, kScreenBytes);
    }
    if (screens.size() >= kMaxScreens) {
      screens.resize(kMaxScreens);
      return screens;
    }
  }
  if (!text.empty()) screens.push_back(text);
  return screens;
}

std::vector<Bytes> BusyScreens() {
  return CutScreens(FixColumnBreaks(shared::Utf8ToGbk(kBusyText)));
}

}  // namespace termmanager
