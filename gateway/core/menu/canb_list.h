// Reasons for returning a dish, from txt/退菜理由表.TXT.
#pragma once

#include "gateway/core/menu/lookup_list.h"

namespace gateway {

struct TCanb {
  std::string Code;  // untrimmed
  std::string Reason;
  std::string Extra;

  static TCanb FromLine(const shared::TableLine& line);
};

class TCanbList : public CodeList<TCanb> {
 public:
  explicit TCanbList(std::filesystem::path txt_folder);

 protected:
  void Load() override;
};

}  // namespace gateway
