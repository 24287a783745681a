/*
 * Reads the return-reason table when constructed, cutting a raw two-byte code and two further
 * fields from each line.
 */
#include "gateway/core/menu/canb_list.h"

namespace gateway {

TCanb TCanb::FromLine(const shared::TableLine& line) {
  return {std::string(line.Raw({1, 2})), line.Field({3, 20}), line.Field({23, 2})};
}

TCanbList::TCanbList(std::filesystem::path txt_folder) : CodeList(std::move(txt_folder)) {
  Reload();
}

void TCanbList::Load() {
  LoadLines("退菜理由表.TXT");
}

}  // namespace gateway
