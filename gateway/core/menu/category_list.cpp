/*
 * Builds a two-level list in which ParentCode names a record's group, or the record itself when it
 * stands at the top. With a group table, each group is followed by its categories and the
 * leftovers come last; without one, parents come from the category lines alone. LoadMenuCategories
 * can later replace the whole list by a menu's own file.
 */
#include "gateway/core/menu/category_list.h"

#include "gateway/core/menu/plain_name.h"
#include "gateway/core/menu/product_list.h"

namespace gateway {

namespace {

constexpr std::string_view kCategoryTable = "菜品类别表.TXT";
constexpr std::string_view kGroupTable = "菜品类别大类表.TXT";

constexpr shared::Column kCode{1, 2};
constexpr shared::Column kName{3, 10};
constexpr shared::Column kGroupOfCategory{13, 2};

constexpr std::string_view kCategoryPrefix = "09";
constexpr std::string_view kGroupPrefix = "99";

std::string Prefixed(std::string_view prefix, std::string_view code) {
  return std::string(prefix) + std::string(code);
}

}  // namespace

// Codes in a menu file are four bytes wide and taken as they stand; no prefix is added here.
TCategory TCategory::FromLine(const shared::TableLine& line) {
  return {line.Field({1, 4}), line.Field({5, 10}), line.Field({15, 4})};
}

TCategoryList::TCategoryList(std::filesystem::path txt_folder) : CodeList(std::move(txt_folder)) {
  Reload();
}

void TCategoryList::Load() {
  std::optional<std::vector<std::string>> groups;
  if (shared::TableExists(txt_, kGroupTable)) {
    groups = shared::ReadTable(txt_, kGroupTable);
    // A group table that exists but cannot be read leaves the list empty; it does not fall back to
    // the ungrouped layout.
    if (!groups) return;
  }
  auto categories = shared::ReadTable(txt_, kCategoryTable);
  if (categories) Load(groups ? &*groups : nullptr, *categories);
}

// Adds to whatever the list holds. Reload clears first; other callers have to do so themselves. A
// null `groups` means no group table, which differs from an empty one.
void TCategoryList::Load(const std::vector<std::string>* groups, const std::vector<std::string>& categories) {
  if (groups != nullptr) {
    LoadGrouped(*groups, categories);
  } else {
    LoadUngrouped(categories);
  }
}

void TCategoryList::Append(std::string code, std::string name, std::string parent) {
  Add(std::make_unique<TCategory>(TCategory{std::move(code), std::move(name), std::move(parent)}));
}

// Group "05" becomes "9905" and its category "12" becomes "0912" with parent "9905". If no
// category names group "05", its record is recoded to "0905".
void TCategoryList::LoadGrouped(const std::vector<std::string>& groups,
                                const std::vector<std::string>& categories) {
  for (const std::string& group_text : groups) {
    shared::TableLine group(group_text);
    std::string group_code = group.Field(kCode);
    std::string group_key = Prefixed(kGroupPrefix, group_code);
    Append(group_key, group.Field(kName), group_key);
    // Each record is added as its own heap object, so this reference survives the appends below.
    TCategory& group_record = Items(Count() - 1);
    bool named = false;
    for (const std::string& text : categories) {
      shared::TableLine line(text);
      if (line.Raw(kGroupOfCategory) != group_code) continue;
      Append(Prefixed(kCategoryPrefix, line.Field(kCode)), line.Field(kName), group_key);
      named = true;
    }
    // A group without categories is offered as a category of its own.
    if (!named) group_record.Code = group_record.ParentCode = Prefixed(kCategoryPrefix, group_code);
  }
  if (Count() == 0) return;
  for (const std::string& text : categories) {
    shared::TableLine line(text);
    // Skips what the groups already took in, and repeated codes; a category of an unknown group
    // becomes its own parent.
    if (Find(Prefixed(kCategoryPrefix, line.Raw(kCode))) >= 0) continue;
    std::string code = Prefixed(kCategoryPrefix, line.Field(kCode));
    Append(code, line.Field(kName), code);
  }
}

// Category "12" of group "05" gets parent "0905" if that code was added before, otherwise its own
// code "0912".
void TCategoryList::LoadUngrouped(const std::vector<std::string>& categories) {
  for (const std::string& text : categories) {
    shared::TableLine line(text);
    std::string code = Prefixed(kCategoryPrefix, line.Field(kCode));
    std::string group = line.Field(kGroupOfCategory);
    std::string parent = group.empty() ? code : Prefixed(kCategoryPrefix, group);
    // A parent must come earlier in the table.
    if (Find(parent) < 0) parent = code;
    Append(code, line.Field(kName), parent);
  }
}

// All checks come before Clear, so a refused name or a missing or unreadable table keeps the
// current list.
void TCategoryList::LoadMenuCategories(std::string_view table) {
  if (!IsPlainName(table) || !shared::TableExists(txt_, table)) return;
  auto lines = shared::ReadTable(txt_, table);
  if (!lines) return;
  Clear();
  LoadLines(*lines);
}

// Dishes from ParseDishLine carry "09" + category, so the prefix takes part in the comparison and
// a "99" group code matches none of them.
bool TCategoryList::IsCategoryUsed(const TCategory& category, const TProductList& menu) {
  for (int i = 0; i < menu.Count(); ++i) {
    if (menu.Items(i).Category == category.Code) return true;
  }
  return false;
}

}  // namespace gateway
