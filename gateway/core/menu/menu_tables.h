// The catalogue and the lookup lists the gateway keeps for the whole program: created together at start
// (dish table first, then the set meals, so set dishes are marked from the start) and reached by the
// handlers through GatewayContext.
#pragma once

#include <filesystem>
#include <memory>

#include "gateway/core/menu/canb_list.h"
#include "gateway/core/menu/category_list.h"
#include "gateway/core/menu/dept_list.h"
#include "gateway/core/menu/kouw_mgr.h"
#include "gateway/core/menu/menu_list.h"
#include "gateway/core/menu/store_list.h"
#include "gateway/core/menu/unit_list.h"
#include "gateway/core/menu/zuot_list.h"

namespace gateway {

struct GatewayContext;

class MenuTables {
 public:
  // Loads every table of `txt_folder`. Throws std::runtime_error when the dish table cannot be read.
  explicit MenuTables(const std::filesystem::path& txt_folder);
  // Points `context` at the lists; they must outlive its use.
  void Attach(GatewayContext& context);

  TMenuList menu;
  TStoreList stores;  // after `menu`: it completes the catalogue
  TDeptList depts;
  TCategoryList categories;
  TCanbList canbs;
  TZuotList zuots;
  TUnitList units;
  TKouwMgr kouws;
};

// Reloads the dish table into the shared catalogue, then the set meals, which mark its set dishes again.
// False when no catalogue is attached or the dish table cannot be read (the catalogue is then empty).
bool RebuildCatalogue(GatewayContext& context);
// Reloads the set meals against the shared catalogue (after anything that reloaded the dish table).
void ReloadSetMeals(GatewayContext& context);

}  // namespace gateway
