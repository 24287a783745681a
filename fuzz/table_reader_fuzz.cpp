// The readers of the exchange folder's menu tables on arbitrary bytes: the dish layout, the extension
// names, the requirement groups, the categories and the set-meal pass over a catalogue built from the
// same input. The first byte picks the reader; a line "#" splits two-table input into its two tables.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/menu/category_list.h"
#include "gateway/core/menu/kouw_mgr.h"
#include "gateway/core/menu/menu_list.h"
#include "gateway/core/menu/store_list.h"
#include "shared/table_file.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Lists that read no file of their own here: their folder holds nothing.
const fs::path& EmptyFolder() {
  static const testsupport::TempFolder folder("table_reader_fuzz");
  return folder.path();
}

struct Tables {
  std::vector<std::string> first, second;
  bool split = false;
};

Tables Split(std::string_view bytes) {
  Tables tables;
  bool second = false;
  for (std::string& line : shared::ParseTable(bytes)) {
    if (line == "#") {
      second = tables.split = true;
      continue;
    }
    (second ? tables.second : tables.first).push_back(std::move(line));
  }
  return tables;
}

void Columns(std::string_view bytes) {
  shared::TableLine line(bytes);
  for (int from = 0; from <= static_cast<int>(bytes.size()) + 1; ++from) {
    for (int width : {0, 1, 2, 3, shared::kToEnd}) {
      std::string_view raw = line.Raw({from, width});
      // A column is always a piece of the line.
      if (!raw.empty() &&
          (raw.data() < bytes.data() || raw.data() + raw.size() > bytes.data() + bytes.size())) {
        __builtin_trap();
      }
    }
  }
}

void Dishes(std::string_view bytes) {
  for (const std::string& line : shared::ParseTable(bytes)) gateway::ParseDishLine(line);
  gateway::ParseDishExtension(bytes);
}

void SetMeals(const Tables& tables, std::string_view dish_bytes) {
  static gateway::TMenuList menu(EmptyFolder());
  static gateway::TStoreList stores(EmptyFolder(), menu);
  menu.Clear();
  for (const std::string& line : shared::ParseTable(dish_bytes)) {
    if (auto dish = gateway::ParseDishLine(line)) menu.Add(*dish);
  }
  stores.Clear();
  stores.Load(tables.first, tables.second);
  for (int i = 0; i < stores.Count(); ++i) stores.SetCodeOfPID(stores.Items(i).PID);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      Columns(bytes);
      break;
    case 1:
      Dishes(bytes);
      break;
    case 2: {
      static gateway::TKouwMgr kouws(EmptyFolder());
      Tables tables = Split(bytes);
      kouws.LoadTables(&tables.first, &tables.second);
      break;
    }
    case 3: {
      static gateway::TCategoryList categories(EmptyFolder());
      Tables tables = Split(bytes);
      categories.Clear();
      if (tables.split) {
        categories.Load(&tables.first, tables.second);
      } else {
        categories.Load(nullptr, tables.first);
      }
      break;
    }
    default:
      SetMeals(Split(bytes), bytes);
      break;
  }
  return 0;
}
