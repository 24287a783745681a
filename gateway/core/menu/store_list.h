// Set meals and their contents, from txt/菜品套餐表.TXT and txt/菜品套餐内容表.TXT. Loading also completes
// the dish catalogue: set-meal dishes are marked, and a dish is added for a set meal the dish table lacks.
#pragma once

#include "gateway/core/menu/lookup_list.h"
#include "gateway/core/menu/table_stamp.h"

namespace gateway {

class TMenuList;

struct TStore {
  std::string SetCode;  // untrimmed, two bytes
  std::string DishCode;
  std::string Quantity;  // "-1" on placeholder records of sets without contents
  std::string Price;
  std::string Unit;
  std::string Group;
  std::string ChoiceCount;
  std::string PID;      // the set meal's dish
  std::string Content;  // "code,quantity,unit;" for each line of a choice group

  static TStore FromLine(const shared::TableLine& line);
  bool IsPlaceholder() const { return Quantity == "-1"; }
};

class TStoreList : public LookupList<TStore> {
 public:
  // Loads at once against `menu`, which must outlive the list.
  TStoreList(std::filesystem::path txt_folder, TMenuList& menu);

  // The set code of the set meal whose dish is `pid`, else empty.
  std::string SetCodeOfPID(std::string_view pid) const;
  int IndexOfPID(std::string_view pid) const;

  // The load from the table lines, for callers that hold them already.
  void Load(const std::vector<std::string>& set_lines, const std::vector<std::string>& content_lines);
  // Whether the set-meal tables changed since they were last read.
  bool TablesChanged() const { return stamp_.Changed(); }

 protected:
  void Load() override;

 private:
  class Pass;

  TMenuList& menu_;
  TableStamp stamp_;
};

}  // namespace gateway
