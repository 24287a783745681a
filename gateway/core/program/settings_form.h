// What the settings window shows and saves, kept apart from the widgets: the values read when it opens, the
// keys written on OK, and the start-with-session entry its check box controls.
#pragma once

#include <filesystem>
#include <string>

#include "gateway/core/program/settings_store.h"

namespace gateway {

inline constexpr const char* kStartupEntryName = "PivoradMorlund";

struct SettingsFormValues {
  // Texts as typed (GBK); the two merchant keys in plain.
  std::string idle_to_back, bill_timeout, default_printer, ali_shop_id, ali_shop_key, wx_shop_id, wx_shop_key,
      wx_app_id, pad_phone, pad_weixin, order_title, local_shopid;
  int self_order_dish = 0;  // item index
  int cate_level = -1;      // item index; -1 when none is selected
  bool debug = true, manual = false, keydcp = false, del_send = false, send_close = false,
       long_socket = false, only_one_user = false, new_zengs = false, new_add_dish = false;
};

SettingsFormValues ReadSettingsForm(const SettingsStore& store);
// Writes the window's keys (the merchant keys protected; throws when they cannot be) and the printer of
// section BillPrn. The caller saves the store.
void WriteSettingsForm(SettingsStore& store, const SettingsFormValues& values);

bool StartupEntryPresent();
// Writes the entry with the quoted executable path, or removes it. False when that failed.
bool SetStartupEntry(bool on, const std::filesystem::path& executable);

}  // namespace gateway
