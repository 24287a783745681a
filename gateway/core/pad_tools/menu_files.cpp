/*
 * Keeps the table of menus, each menu's dish file and its category file in one text folder. rows_
 * mirrors the table, while loaded_, dishes_ and in_menu_ describe the selected menu: dishes_ holds
 * its file in order and in_menu_ the same PIDs for lookup, so the two must change together.
 * SetChecked, SetAll and SaveCategories return false until SelectMenu has chosen a menu. Each
 * accepted change rewrites the whole file at once.
 */
#include "gateway/core/pad_tools/menu_files.h"

#include <algorithm>
#include <unordered_map>

#include "gateway/core/menu/category_list.h"
#include "gateway/core/menu/plain_name.h"
#include "gateway/core/pad_tools/category_tree.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMenuListTable = "菜谱表.TXT";
constexpr shared::Column kMenuId{1, MenuFiles::kIdWidth};
// Columns count from 1, so the name starts right after the id: an id width of 4 would put it at 5.
constexpr shared::Column kMenuName{1 + MenuFiles::kIdWidth, MenuFiles::kNameWidth};

bool WriteLines(const fs::path& txt, std::string_view name, const std::vector<std::string>& lines) {
  std::error_code ec;
  fs::create_directories(txt, ec);
  return platform::WriteFileAtomic(platform::ResolveNoCase(txt, name), platform::JoinLinesCrlf(lines));
}

std::string MenuIdOf(std::string_view line) {
  return shared::TableLine(line).Field(kMenuId);
}

}  // namespace

bool IsMenuId(std::string_view gbk_id) {
  // Two dots are refused anywhere, even inside "a..b", because the id becomes part of a file name.
  if (gbk_id.empty() || gbk_id.find("..") != std::string_view::npos) return false;
  // Without the cast, GBK bytes from 0x80 up could be negative and pass for control bytes.
  if (std::any_of(gbk_id.begin(), gbk_id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return false;
  return IsPlainName(shared::GbkToUtf8(gbk_id));
}

std::optional<std::string> MenuFiles::DishFileName(std::string_view id) {
  if (!IsMenuId(id)) return std::nullopt;
  return "菜谱" + shared::GbkToUtf8(id) + ".TXT";
}

std::optional<std::string> MenuFiles::CategoryFileName(std::string_view id) {
  if (!IsMenuId(id)) return std::nullopt;
  return "类别菜谱" + shared::GbkToUtf8(id) + ".TXT";
}

MenuFiles::MenuFiles(fs::path txt_folder) : txt_(std::move(txt_folder)) {}

void MenuFiles::LoadMenuList() {
  auto lines = shared::ReadTable(txt_, kMenuListTable);
  // An unreadable table keeps the rows already held.
  if (!lines) return;
  std::vector<MenuRow> rows;
  for (const std::string& text : *lines) {
    shared::TableLine line(text);
    MenuRow row{line.Field(kMenuId), line.Field(kMenuName), std::nullopt};
    // Only the selected menu's count is known here; other rows start without one again, even if
    // they were counted before.
    if (loaded_ && row.id == *loaded_) row.dish_count = static_cast<int>(dishes_.size());
    rows.push_back(std::move(row));
  }
  rows_ = std::move(rows);
}

MenuFiles::NewResult MenuFiles::NewMenu(std::string_view id_text, std::string_view name_text,
                                        std::string* id_out) {
  if (id_text.empty() || name_text.empty()) return NewResult::kIncomplete;
  // Padding cuts an overlong id to its column and trimming drops the fill, so the file is named
  // after the id as the table holds it. The caller gets this form even when the result is kBadId
  // or kExists.
  const std::string id = shared::Trimmed(PadRight(id_text, kIdWidth));
  if (id_out) *id_out = id;
  auto dish_file = DishFileName(id);
  if (!dish_file) return NewResult::kBadId;
  if (shared::TableExists(txt_, *dish_file)) return NewResult::kExists;
  std::vector<std::string> lines =
      shared::ReadTable(txt_, kMenuListTable).value_or(std::vector<std::string>{});
  lines.push_back(PadRight(id_text, kIdWidth) + PadRight(name_text, kNameWidth));
  // The dish list first: a menu listed without its dish file would be offered to the tablets half made.
  if (!WriteLines(txt_, *dish_file, {}) || !WriteLines(txt_, kMenuListTable, lines))
    return NewResult::kWriteFailed;
  LoadMenuList();
  return NewResult::kAdded;
}

MenuFiles::DeleteResult MenuFiles::DeleteMenu(std::string_view id) {
  auto lines = shared::ReadTable(txt_, kMenuListTable);
  if (!lines) return DeleteResult::kNoList;
  auto it =
      std::find_if(lines->begin(), lines->end(), [&](const std::string& l) { return MenuIdOf(l) == id; });
  // An id that is not in the table removes no file; the table is then rewritten with the same
  // lines.
  if (it != lines->end()) {
    if (auto name = DishFileName(id)) {
      if (auto path = platform::FindNoCase(txt_, *name)) {
        std::error_code ec;
        fs::remove(*path, ec);
      }
    }
    lines->erase(it);
    // When the selected menu goes, its state goes too; otherwise the next SetChecked would write
    // its dish file again.
    if (loaded_ && *loaded_ == id) {
      loaded_.reset();
      dishes_.clear();
      in_menu_.clear();
    }
  }
  if (!WriteLines(txt_, kMenuListTable, *lines)) return DeleteResult::kWriteFailed;
  LoadMenuList();
  return DeleteResult::kDeleted;
}

void MenuFiles::SelectMenu(std::string_view id) {
  // The menu counts as selected even when its dish file is missing: it then starts empty, with a
  // count of 0.
  loaded_ = std::string(id);
  dishes_.clear();
  in_menu_.clear();
  if (auto name = DishFileName(id)) {
    if (auto lines = shared::ReadTable(txt_, *name)) dishes_ = std::move(*lines);
  }
  in_menu_.insert(dishes_.begin(), dishes_.end());
  SetCount(id, static_cast<int>(dishes_.size()));
}

void MenuFiles::SetCount(std::string_view id, int count) {
  for (MenuRow& row : rows_) {
    if (row.id == id) row.dish_count = count;
  }
}

void MenuFiles::Toggle(const std::string& pid, bool checked) {
  const bool present = in_menu_.contains(pid);
  // Checking a PID that is present, or clearing one that is absent, changes nothing, so repeated
  // calls add no duplicates.
  if (checked && !present) {
    dishes_.push_back(pid);
    in_menu_.insert(pid);
  } else if (!checked && present) {
    dishes_.erase(std::find(dishes_.begin(), dishes_.end(), pid));
    // A file edited by hand may hold a PID twice; the set keeps it while a copy is left.
    if (std::find(dishes_.begin(), dishes_.end(), pid) == dishes_.end()) in_menu_.erase(pid);
  }
}

bool MenuFiles::SaveDishes() {
  // Callers must have made sure that a menu is selected, since loaded_ is dereferenced untested.
  auto name = DishFileName(*loaded_);
  if (!name) return false;
  SetCount(*loaded_, static_cast<int>(dishes_.size()));
  return WriteLines(txt_, *name, dishes_);
}

bool MenuFiles::SetChecked(std::string_view pid, bool checked) {
  if (!loaded_ || pid.empty()) return false;
  Toggle(std::string(pid), checked);
  return SaveDishes();
}

bool MenuFiles::SetAll(const std::vector<std::string>& pids, bool checked) {
  if (!loaded_) return false;
  if (checked) {
    for (const std::string& pid : pids) {
      if (!pid.empty()) Toggle(pid, true);
    }
    // Saved once after the loop, not once per dish.
    return SaveDishes();
  }
  // Clearing row by row drops the first entry of each PID once per row that names it; one pass does the
  // same without shifting the list once per row.
  std::unordered_map<std::string, int> to_drop;
  for (const std::string& pid : pids) {
    if (!pid.empty()) ++to_drop[pid];
  }
  std::vector<std::string> kept;
  kept.reserve(dishes_.size());
  for (std::string& pid : dishes_) {
    auto it = to_drop.find(pid);
    if (it != to_drop.end() && it->second > 0) {
      // Each mention in pids drops one entry, from the front. With dishes A, B, A and A named
      // once, the first A goes and B, A stay; named twice, only B stays.
      --it->second;
      continue;
    }
    kept.push_back(std::move(pid));
  }
  dishes_ = std::move(kept);
  // Rebuilt from what was kept, so a PID with a copy left stays in the set.
  in_menu_ = std::unordered_set<std::string>(dishes_.begin(), dishes_.end());
  return SaveDishes();
}

void MenuFiles::LoadCategories(TCategoryList& list) const {
  // The reload happens even with no menu selected; the menu's own category file is loaded only
  // after it.
  list.Reload();
  if (!loaded_) return;
  if (auto name = CategoryFileName(*loaded_)) list.LoadMenuCategories(*name);
}

bool MenuFiles::SaveCategories(const CategoryTree& tree) const {
  if (!loaded_) return false;
  auto name = CategoryFileName(*loaded_);
  // An id that gives no file name stops here with false, before anything is written.
  return name && WriteLines(txt_, *name, tree.MenuCategoryLines());
}

}  // namespace gateway
