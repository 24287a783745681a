/*
 * Builds the dish catalogue and the lookup lists from one folder and hands their addresses to the
 * shared context. The catalogue comes first because the set meals take it when they are
 * constructed. A rebuild keeps that order: dish table, then set meals.
 */
#include "gateway/core/menu/menu_tables.h"

#include <stdexcept>

#include "gateway/core/request_path/gateway_context.h"

namespace gateway {

MenuTables::MenuTables(const std::filesystem::path& txt_folder)
    : menu(txt_folder),
      stores(txt_folder, menu),
      depts(txt_folder),
      categories(txt_folder),
      canbs(txt_folder),
      zuots(txt_folder),
      units(txt_folder),
      kouws(txt_folder) {}

void MenuTables::Attach(GatewayContext& context) {
  context.menu = &menu;
  context.stores = &stores;
  context.depts = &depts;
  context.categories = &categories;
  context.canbs = &canbs;
  context.zuots = &zuots;
  context.units = &units;
  context.kouws = &kouws;
}

bool RebuildCatalogue(GatewayContext& context) {
  if (context.menu == nullptr) return false;
  try {
    context.menu->Reload();
  } catch (const std::runtime_error&) {
    // The set meals are emptied too, so none stays behind that refers to a dish no longer listed.
    context.menu->Clear();
    if (context.stores) context.stores->Clear();
    return false;
  }
  ReloadSetMeals(context);
  return true;
}

void ReloadSetMeals(GatewayContext& context) {
  if (context.stores) context.stores->Reload();
}

}  // namespace gateway
