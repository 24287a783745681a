/*
 * Loads the requirements in up to three passes: by category under group heads, then those no
 * category took in, or all of them flat when grouping gave nothing. A group head is a record like
 * the others, placed before its members, with GroupCode equal to its own Code. The lookups scan
 * from the front and take the first match, so the order of loading decides between equal entries.
 */
#include "gateway/core/menu/kouw_mgr.h"

#include <memory>
#include <optional>

#include "shared/gbk.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

constexpr std::string_view kRequirementTable = "客户要求表.TXT";
constexpr std::string_view kCategoryTable = "客户要求类别表.TXT";

// Requirement table.
constexpr shared::Column kCode{1, 3};
constexpr shared::Column kName{4, 16};
constexpr shared::Column kCategoryOfRequirement{24, 2};
constexpr shared::Column kNumber{28, 2};
constexpr shared::Column kLongName{32, 100};
// Category table.
constexpr shared::Column kCategoryCode{1, 2};
constexpr shared::Column kCategoryName{3, 16};

std::unique_ptr<TKouw> Requirement(std::string code, std::string name, int number, std::string group) {
  return std::make_unique<TKouw>(TKouw{number, std::move(code), std::move(name), std::move(group)});
}

}  // namespace

TKouwMgr::TKouwMgr(std::filesystem::path txt_folder) : txt_(std::move(txt_folder)) {
  LoadTables();
}

void TKouwMgr::LoadTables() {
  auto requirements = shared::ReadTable(txt_, kRequirementTable);
  std::optional<std::vector<std::string>> categories;
  // An unreadable category table counts as an absent one, so the requirements are still loaded
  // flat.
  if (shared::TableExists(txt_, kCategoryTable)) categories = shared::ReadTable(txt_, kCategoryTable);
  LoadTables(requirements ? &*requirements : nullptr, categories ? &*categories : nullptr);
}

void TKouwMgr::LoadTables(const std::vector<std::string>* requirements,
                          const std::vector<std::string>* categories) {
  Clear();
  if (requirements == nullptr) return;
  if (categories != nullptr) {
    LoadGrouped(*requirements, *categories);
    // Leftovers are added only beside real groups; without any group, LoadPlain takes every line,
    // and running both would enter them twice.
    if (Count() > 0) AddUngrouped(*requirements);
  }
  if (Count() == 0) LoadPlain(*requirements);
}

void TKouwMgr::LoadGrouped(const std::vector<std::string>& requirements,
                           const std::vector<std::string>& categories) {
  for (const std::string& category_text : categories) {
    shared::TableLine category(category_text);
    std::string category_code = category.Field(kCategoryCode);
    if (category_code.empty()) continue;
    std::string head_code;
    for (const std::string& text : requirements) {
      shared::TableLine line(text);
      if (line.Raw(kCategoryOfRequirement) != category_code) continue;
      std::string code = line.Field(kCode);
      if (code.empty()) continue;
      // The first member creates the head, so a category without requirements gets none. Category
      // "02" with first requirement "015" makes head "02015" with number 0, and the later members
      // of "02" also carry GroupCode "02015".
      if (head_code.empty()) {
        head_code = category_code + code;
        Add(Requirement(head_code, category.Field(kCategoryName), 0, head_code));
      }
      Add(Requirement(code, line.Field(kName), shared::IntOr(line.Field(kNumber), 0), head_code));
    }
  }
}

// A code the list already holds is passed over, including one added earlier in this loop. The
// empty GroupCode marks a requirement without a head.
void TKouwMgr::AddUngrouped(const std::vector<std::string>& requirements) {
  for (const std::string& text : requirements) {
    shared::TableLine line(text);
    std::string code(line.Raw(kCode));
    if (IndexOfCode(code) >= 0) continue;
    // A missing number counts as 1 here, but as 0 in the grouped and flat passes.
    Add(Requirement(code, line.Field(kName), shared::IntOr(line.Field(kNumber), 1), {}));
  }
}

// Prefers the long name from column 32 and uses the short one only when that is blank. Repeated
// codes are all kept.
void TKouwMgr::LoadPlain(const std::vector<std::string>& requirements) {
  for (const std::string& text : requirements) {
    shared::TableLine line(text);
    std::string name = line.Field(kLongName);
    if (name.empty()) name = line.Field(kName);
    Add(Requirement(std::string(line.Raw(kCode)), std::move(name), shared::IntOr(line.Field(kNumber), 0),
                    {}));
  }
}

// Heads take part too, so "02015" finds a group head; -1 means no match.
int TKouwMgr::IndexOfCode(std::string_view code) const {
  for (int i = 0; i < Count(); ++i) {
    if (shared::EqualsNoCase(items_[i]->Code, code)) return i;
  }
  return -1;
}

// Empty when no name matches. If a head and its member share a name, the head's code is returned,
// as the head stands first.
std::string TKouwMgr::CodeOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (shared::EqualsNoCase(items_[i]->Name, name)) return items_[i]->Code;
  }
  return {};
}

}  // namespace gateway
