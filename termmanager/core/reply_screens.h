// Reply text for the terminals: rows of 20 bytes that never split a double-byte character, cut into
// screens of at most 50 bytes (a page is four screens).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "termmanager/core/port_table.h"

namespace termmanager {

inline constexpr std::size_t kRowBytes = 20;
inline constexpr std::size_t kScreenBytes = 50;
inline constexpr std::size_t kScreensPerPage = 4;
// A frame counts its screens in one byte: a longer reply is cut.
inline constexpr std::size_t kMaxScreens = 200;
inline constexpr char kBusyText[] = "系统繁忙,请稍后重试!";  // UTF-8; 20 bytes in GBK

// Inserts a blank before a double-byte character that would start in the last byte of a 20-byte column.
std::string FixColumnBreaks(std::string_view text);
// Reply lines (GBK, from line 2 on) -> screens. 0x00 and 0xFF become blanks: they would end a frame.
std::vector<Bytes> LayOutRows(const std::vector<std::string>& lines);
// The busy text as screens, without row padding.
std::vector<Bytes> BusyScreens();

}  // namespace termmanager
