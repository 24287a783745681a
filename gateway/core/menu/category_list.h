// Dish categories with their groups, from txt/菜品类别表.TXT and txt/菜品类别大类表.TXT, or a menu's own
// categories from txt/类别菜谱<menu id>.TXT. Codes carry a prefix: "09" categories, "99" groups.
#pragma once

#include "gateway/core/menu/lookup_list.h"

namespace gateway {

class TProductList;

struct TCategory {
  std::string Code;
  std::string Name;
  std::string ParentCode;

  // A line of a menu's category file.
  static TCategory FromLine(const shared::TableLine& line);
};

class TCategoryList : public CodeList<TCategory> {
 public:
  explicit TCategoryList(std::filesystem::path txt_folder);

  // Replaces the list by the categories of `table` (a plain file name in the exchange folder) when it exists.
  void LoadMenuCategories(std::string_view table);
  // Some dish of `menu` belongs to `category`.
  static bool IsCategoryUsed(const TCategory& category, const TProductList& menu);

  // The load from the table lines, for callers that hold them already.
  void Load(const std::vector<std::string>* groups, const std::vector<std::string>& categories);

 protected:
  void Load() override;

 private:
  void LoadGrouped(const std::vector<std::string>& groups, const std::vector<std::string>& categories);
  void LoadUngrouped(const std::vector<std::string>& categories);
  void Append(std::string code, std::string name, std::string parent);
};

}  // namespace gateway
