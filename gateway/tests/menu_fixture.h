// Small GBK table folders for the menu tests, built from lines in code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace gateway::testing {

namespace fs = std::filesystem;

inline std::string G(std::string_view utf8) {
  return shared::Utf8ToGbk(utf8);
}

// `fields` are (first column, UTF-8 text); each is written in GBK at its column, blanks between.
inline std::string Columns(std::initializer_list<std::pair<int, std::string_view>> fields) {
  std::string line;
  for (const auto& [from, text] : fields) {
    std::string gbk = G(text);
    std::size_t at = static_cast<std::size_t>(from - 1);
    if (line.size() < at + gbk.size()) line.resize(at + gbk.size(), ' ');
    line.replace(at, gbk.size(), gbk);
  }
  return line;
}

struct Dish {
  std::string_view code;
  std::string_view category = "01";
  std::string_view name = "";
  std::string_view price = "";
  std::string_view unit = "";
  std::string_view unit2 = "";
  std::string_view flag = "";
  std::string_view methods = "";
  std::string_view quick = "";
  std::string_view method_prices = "";
  std::string_view pid = "";
};

// A line of the base dish layout; the price is right-aligned in cols 28-36.
inline std::string DishLine(const Dish& d) {
  std::string price(9 - std::min<std::size_t>(9, d.price.size()), ' ');
  price += d.price;
  std::string line = Columns({{1, d.code},
                              {6, d.category},
                              {8, d.name},
                              {28, price},
                              {37, d.unit},
                              {41, d.unit2},
                              {45, d.flag},
                              {46, d.methods},
                              {91, d.quick},
                              {101, d.method_prices},
                              {161, d.pid}});
  return line;
}

// A temporary program folder with its txt table folder.
class TempFolder : public testsupport::TempFolder {
 public:
  TempFolder() : testsupport::TempFolder("menu_test") { fs::create_directories(txt()); }
  fs::path txt() const { return path() / "txt"; }

  // GBK lines with CR LF; `name` is UTF-8 as on disk.
  void Table(std::string_view name, const std::vector<std::string>& gbk_lines) const {
    std::string bytes;
    for (const auto& line : gbk_lines) bytes += line + "\r\n";
    File(txt() / std::string(name), bytes);
  }
  static void File(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

}  // namespace gateway::testing
