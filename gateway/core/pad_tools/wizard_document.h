// The tablets' suggested set meals, CaipPic/Wiz.dat: an XML document (root pivorad, one data element, a row
// per set meal, a cate per category group, a gds per dish) stored as UTF-16LE without a byte-order mark while
// its declaration names GBK, as the tablets expect. Written whole after every change.
//
// A file that does not parse is reported and never overwritten: the document stays unusable and every edit
// does nothing.
#pragma once

#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shared/currency.h"

namespace gateway {

class TMenuList;
class TCategoryList;
class TProduct;

struct SetMealRow {
  std::string id;    // GBK
  std::string name;  // GBK
  std::string rens;  // persons
  int position = 0;  // of its row element among the children of data, from 1
};

struct WizardDishRow {
  int group = 0;            // index of the cate element within the set meal
  std::string group_name;   // cate f2
  std::string code;         // gds f1
  std::string name;         // Name1, or "[已删除]" for a dish no longer in the catalogue
  std::string price;        // currency text, empty when not found
  std::string unit;         // Units
  std::string quantity;     // gds f2
  bool is_default = false;  // gds f3 == "1"
};

class WizardDocument {
 public:
  // Decoded files larger than this are refused like a file that does not parse.
  static constexpr std::size_t kMaxFileBytes = 16u << 20;

  explicit WizardDocument(std::filesystem::path file);

  // LoadWizard: the file, or a new document when there is none. False with the parser's message in `error`
  // when the file cannot be used; the document is then unusable.
  bool Load(std::string* error);  // `error`: why not, in UTF-8
  bool Usable() const { return usable_; }

  // ListSetMeals: one row per row element; the first becomes current (none: no current set meal).
  std::vector<SetMealRow> SetMeals() const;
  // The current set meal by its list row; -1 when there is none.
  int Current() const { return current_; }
  bool SelectSetMeal(int list_row);

  // Each edit saves at once and returns the save's result; false (nothing changed) without a current set
  // meal or on an unusable document.
  bool AddSetMeal(std::string_view name);  // current becomes the first set meal
  bool DeleteCurrent();                    // current becomes the first set meal
  bool EditSetMeal(int list_row, std::string_view name, std::string_view rens);
  // Files `dish_code` under the group `group_code` (named `group_name` when the group is new).
  bool AddDish(std::string_view dish_code, std::string_view group_code, std::string_view group_name);
  // Every gds of that dish code in every group of the current set meal; emptied groups stay.
  bool RemoveDish(std::string_view dish_code);
  // By the dish row of the last ShowSetMeal: that row's own gds.
  bool SetQuantity(int dish_row, std::string_view quantity);
  bool SetDefault(int dish_row, bool is_default);

  // ShowSetMeal of the current set meal: the dish rows and the total of the default dishes.
  std::vector<WizardDishRow> ShowSetMeal(const TMenuList& menu, shared::Currency* total);

  // The document's XML text (GBK).
  std::string Text() const;
  bool Save() const;

 private:
  pugi::xml_node Data() const;
  pugi::xml_node CurrentRow() const;
  void ResetCurrent();
  pugi::xml_node ShownDish(int dish_row) const;

  std::filesystem::path file_;
  pugi::xml_document doc_;
  bool usable_ = false;
  int current_ = -1;
  std::vector<pugi::xml_node> shown_;  // gds of each dish row last shown
};

// The group under which a dish is filed: its category, or with `cate_level` 1 the category's parent in
// `categories` (the category itself when it has none). `name` receives the group's name, or its code when
// the list does not hold it.
std::string DishGroup(const TProduct& dish, int cate_level, const TCategoryList& categories,
                      std::string* name);

}  // namespace gateway
