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
  // One pass over the input, copied in runs between the blanks: a 20-byte column is walked character by
  // character (a byte above 0x80 starts one of two bytes); when its last byte starts a character, a blank
  // takes that place and the character opens the next column.
  std::string out;
  out.reserve(input.size() + input.size() / (kRowBytes - 1) + 1);
  std::size_t copied = 0;
  std::size_t column = 0;
  while (input.size() - column >= kRowBytes) {
    const std::size_t end = column + kRowBytes;
    std::size_t at = column;
    while (at < end) at += 1 + (static_cast<unsigned char>(input[at]) > 0x80);
    if (at == end) {
      column = end;
      continue;
    }
    out.append(input.substr(copied, end - 1 - copied));
    out.push_back(' ');
    copied = column = end - 1;
  }
  out.append(input.substr(copied));  // a last short column is never changed
  return out;
}

std::vector<Bytes> LayOutRows(const std::vector<std::string>& lines) {
  // The screens hold at most this much text; the rows of a longer line past it are never sent. The column
  // fix of a line's start does not depend on what follows, so a long line is cut before it is laid out.
  constexpr std::size_t kMaxText = kMaxScreens * kScreenBytes;
  std::string text;
  std::vector<Bytes> screens;
  for (const std::string& raw : lines) {
    const std::string line = FrameSafe(std::string_view(raw).substr(0, kMaxText + kRowBytes));
    std::string row;
    if (raw.size() <= kRowBytes) {
      row = line + std::string(kRowBytes - line.size(), ' ');
    } else {
      row = FixColumnBreaks(line);
      row.resize((row.size() + kRowBytes - 1) / kRowBytes * kRowBytes, ' ');
    }
    text += row;
    std::size_t taken = 0;
    while (text.size() - taken >= kScreenBytes && screens.size() < kMaxScreens) {
      screens.push_back(text.substr(taken, kScreenBytes));
      taken += kScreenBytes;
    }
    if (screens.size() >= kMaxScreens) return screens;
    text.erase(0, taken);
  }
  if (!text.empty()) screens.push_back(text);
  return screens;
}

std::vector<Bytes> BusyScreens() {
  return CutScreens(FixColumnBreaks(shared::Utf8ToGbk(kBusyText)));
}

}  // namespace termmanager
