// Rooms and tables, from txt/包房名称表.TXT. The state of a table comes from the table-state data.
#pragma once

#include "gateway/core/menu/lookup_list.h"

namespace gateway {

struct TZuot {
  std::string Code;
  std::string Name;
  std::string FloorCode;  // blank in the table -> "01"
  std::string State;      // not read from the table
  std::string Extra;

  static TZuot FromLine(const shared::TableLine& line);
};

class TZuotList : public CodeList<TZuot> {
 public:
  explicit TZuotList(std::filesystem::path txt_folder);

  void ClearStates();
  void SetState(TZuot& table, std::string state) { table.State = std::move(state); }

 protected:
  void Load() override;
};

}  // namespace gateway
