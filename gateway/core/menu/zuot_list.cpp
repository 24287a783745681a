/*
 * Reads the rooms and tables, whose State stays empty until SetState fills it.
 */
#include "gateway/core/menu/zuot_list.h"

namespace gateway {

TZuot TZuot::FromLine(const shared::TableLine& line) {
  // Columns 27 and 28 are not read, and the empty braces are State.
  TZuot table{line.Field({1, 4}), line.Field({5, 20}), line.Field({25, 2}), {}, line.Field({29, 4})};
  if (table.FloorCode.empty()) table.FloorCode = "01";
  return table;
}

TZuotList::TZuotList(std::filesystem::path txt_folder) : CodeList(std::move(txt_folder)) {
  Reload();
}

void TZuotList::ClearStates() {
  for (int i = 0; i < Count(); ++i) Items(i).State.clear();
}

void TZuotList::Load() {
  LoadLines("包房名称表.TXT");
}

}  // namespace gateway
