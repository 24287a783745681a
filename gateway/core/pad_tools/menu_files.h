// The tablets' several menus: the menu list txt/菜谱表.TXT (menu id in bytes 1-5, name in 6-15), one dish
// list txt/菜谱<id>.TXT per menu (a PID a line) and the menu's categories txt/类别菜谱<id>.TXT. GBK text,
// CR LF; every file is written whole, since the menu query reads them from the server threads.
//
// Dish edits go to the menu that was loaded by SelectMenu, never to whatever row a list shows later; with no
// menu loaded (or the loaded one deleted) they do nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace gateway {

class CategoryTree;
class TCategoryList;

struct MenuRow {
  std::string id;                 // GBK, trimmed
  std::string name;               // GBK, trimmed
  std::optional<int> dish_count;  // known once the menu has been loaded
};

class MenuFiles {
 public:
  static constexpr int kIdWidth = 5;
  static constexpr int kNameWidth = 10;

  explicit MenuFiles(std::filesystem::path txt_folder);

  // LoadMenuList: one row per line of the menu list; a missing or unreadable file leaves the rows.
  void LoadMenuList();
  const std::vector<MenuRow>& Rows() const { return rows_; }

  enum class NewResult { kIncomplete, kBadId, kExists, kWriteFailed, kAdded };
  // "新增": `id_text` and `name_text` are GBK; the id is cut to 5 bytes. `id` receives the id used.
  NewResult NewMenu(std::string_view id_text, std::string_view name_text, std::string* id = nullptr);

  enum class DeleteResult { kNoList, kWriteFailed, kDeleted };
  // "删除": drops the first line of the menu list with that id and the menu's dish list (its category file
  // stays); the list is rewritten even when no line matched.
  DeleteResult DeleteMenu(std::string_view id);

  // Loads a menu's dish list (empty when it has none); its row gets the dish count.
  void SelectMenu(std::string_view id);
  const std::optional<std::string>& LoadedMenu() const { return loaded_; }
  const std::vector<std::string>& Dishes() const { return dishes_; }
  bool Contains(std::string_view pid) const { return in_menu_.contains(std::string(pid)); }

  // Adds or removes one dish and saves the loaded menu's dish list. False when no menu is loaded or the
  // write failed.
  bool SetChecked(std::string_view pid, bool checked);
  // "全选" / "全消": every dish of `pids` in turn, then one save (the file equals per-step saves).
  bool SetAll(const std::vector<std::string>& pids, bool checked);

  // The standard categories, replaced by the loaded menu's category file when it has one.
  void LoadCategories(TCategoryList& list) const;
  // "保存": the tree into the loaded menu's category file. False when no menu is loaded or on failure.
  bool SaveCategories(const CategoryTree& tree) const;

  // Names of a menu's files (UTF-8, as on disk); nullopt when the id is not a plain file name.
  static std::optional<std::string> DishFileName(std::string_view id);
  static std::optional<std::string> CategoryFileName(std::string_view id);

 private:
  void Toggle(const std::string& pid, bool checked);
  bool SaveDishes();
  void SetCount(std::string_view id, int count);

  std::filesystem::path txt_;
  std::vector<MenuRow> rows_;
  std::optional<std::string> loaded_;
  std::vector<std::string> dishes_;
  std::unordered_set<std::string> in_menu_;
};

// A menu id as a file name part: not blank, no separator, no "..", no control byte.
bool IsMenuId(std::string_view gbk_id);

}  // namespace gateway
