// The dish catalogue, loaded from txt/菜品表.TXT with the second-language names and descriptions of
// txt/菜品表扩展.txt. One instance serves the whole program; it is replaced by a reload, never merged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gateway/core/menu/object_list.h"
#include "gateway/core/menu/product.h"
#include "gateway/core/menu/product_list.h"
#include "gateway/core/menu/table_stamp.h"

namespace gateway {

// PID and dish code of the open-price dish that every catalogue ends with.
inline constexpr std::string_view kOpenPricePid = "199999";

// Names of one dish from the extension file.
struct DishNames {
  std::string eng;   // key Eng
  std::string memo;  // key memo
};
// Section (PID, ASCII case folded) -> names, from the bytes of the extension file (profile file rules:
// first section and first key of a name win, values trimmed).
using DishExtension = std::unordered_map<std::string, DishNames>;
DishExtension ParseDishExtension(std::string_view bytes);

// One line of the dish table in the base layout; nullopt for a line that makes no dish.
std::optional<TProduct> ParseDishLine(std::string_view line);

class TMenuList : public TProductList {
 public:
  // Loads the table at once (LoadFromTable). Throws std::runtime_error when the table cannot be read.
  explicit TMenuList(std::filesystem::path txt_folder);

  // A key shorter than 6 bytes is a dish code, a longer one a PID.
  int FindProduct(std::string_view key) const override;
  // Appends the dishes of the table and the open-price dish. A missing table is created empty.
  void LoadFromTable();
  void Reload();
  // Reloads when the dish table or its extension changed since the last load; true when it did.
  bool ReloadIfChanged();

  const std::filesystem::path& TxtFolder() const { return txt_; }

 private:
  std::filesystem::path txt_;
  TableStamp stamp_;
};

// The open-price dish ("★", variable price).
TProduct OpenPriceDish();
// A dish made for a set meal the dish table lacks.
TProduct SetMealDish(std::string_view code, std::string_view name);

}  // namespace gateway
