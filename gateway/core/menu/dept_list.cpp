/*
 * Cuts code and name from each floor line; the built-in floor steps in alike for a missing,
 * unreadable or empty table.
 */
#include "gateway/core/menu/dept_list.h"

#include "gateway/core/request_path/text_helpers.h"

namespace gateway {

TDept TDept::FromLine(const shared::TableLine& line) {
  return {line.Field({1, 2}), line.Field({3, 10})};
}

TDeptList::TDeptList(std::filesystem::path txt_folder) : CodeList(std::move(txt_folder)) {
  Reload();
}

void TDeptList::Load() {
  LoadLines("楼层表.TXT");
  if (Count() == 0) Add(std::make_unique<TDept>(TDept{"01", Gbk("餐厅")}));
}

}  // namespace gateway
