// Floors of the restaurant, from txt/楼层表.TXT.
#pragma once

#include "gateway/core/menu/lookup_list.h"

namespace gateway {

struct TDept {
  std::string Code;
  std::string Name;

  static TDept FromLine(const shared::TableLine& line);
};

class TDeptList : public CodeList<TDept> {
 public:
  explicit TDeptList(std::filesystem::path txt_folder);

 protected:
  // Without any floor in the table the list holds the one floor "01" "餐厅".
  void Load() override;
};

}  // namespace gateway
