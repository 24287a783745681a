/*
 * Reads the extra units and finds a price by scanning for the first record that matches both PID
 * and unit name.
 */
#include "gateway/core/menu/unit_list.h"

namespace gateway {

TUnit TUnit::FromLine(const shared::TableLine& line) {
  TUnit unit{line.Field({23, 12}), line.Field({6, 8}), line.Field({14, 9})};
  // The dish code in columns 1 to 5 replaces a blank PID, so PriceOf compares one field.
  if (unit.PID.empty()) unit.PID = line.Field({1, 5});
  return unit;
}

TUnitList::TUnitList(std::filesystem::path txt_folder) : LookupList(std::move(txt_folder)) {
  Reload();
}

std::string TUnitList::PriceOf(std::string_view pid, std::string_view unit_name) const {
  for (int i = 0; i < Count(); ++i) {
    const TUnit& unit = Items(i);
    if (unit.PID == pid && unit.UnitName == unit_name) return unit.Price;
  }
  return "-1";
}

void TUnitList::Load() {
  LoadLines("多单位.TXT");
}

}  // namespace gateway
