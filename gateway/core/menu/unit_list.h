// Extra sales units of dishes with their prices, from txt/多单位.TXT.
#pragma once

#include "gateway/core/menu/lookup_list.h"

namespace gateway {

struct TUnit {
  std::string PID;  // blank in the table -> the dish code
  std::string UnitName;
  std::string Price;  // as written in the table

  static TUnit FromLine(const shared::TableLine& line);
};

class TUnitList : public LookupList<TUnit> {
 public:
  explicit TUnitList(std::filesystem::path txt_folder);

  // Price text of the dish in that unit, else "-1".
  std::string PriceOf(std::string_view pid, std::string_view unit_name) const;

 protected:
  void Load() override;
};

}  // namespace gateway
