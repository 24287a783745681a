/*
 * Moves the settings window's values between SettingsFormValues and a SettingsStore. Two tables
 * pair each key with a struct member, and reading and writing walk the same tables, so a new row
 * there covers both directions. SelfOrderDish, CateLevel and the second copy of the printer are
 * handled by hand. The startup entry is separate and goes straight to the platform, without the
 * store.
 */
#include "gateway/core/program/settings_form.h"

#include "platform/autostart.h"

namespace gateway {

namespace {

using V = SettingsFormValues;

struct TextField {
  const char* key;
  std::string V::*member;
  bool secret;
};

constexpr TextField kTexts[] = {
    {"IdleToBack", &V::idle_to_back, false},
    {"BillTimeOut", &V::bill_timeout, false},
    {"DefaultPrinter", &V::default_printer, false},
    {"AliShopID", &V::ali_shop_id, false},
    {"AliShopKey", &V::ali_shop_key, true},
    {"WXShopID", &V::wx_shop_id, false},
    {"WXShopKey", &V::wx_shop_key, true},
    {"WXAPPID", &V::wx_app_id, false},
    {"PadPhone", &V::pad_phone, false},
    {"PadWeiXin", &V::pad_weixin, false},
    {"OrderTitle", &V::order_title, false},
    {"LocalShopid", &V::local_shopid, false},
};

// How a check box is saved: YES/NO, YES or the key removed, or always removed.
enum class Save { kYesNo, kYesOrErase, kErase };

struct CheckField {
  const char* key;
  bool V::*member;
  bool when_missing;
  Save save;
};

constexpr CheckField kChecks[] = {
    {"DEBUG", &V::debug, true, Save::kYesNo},  // the window's own default is YES
    {"MANUAL", &V::manual, false, Save::kYesOrErase},
    {"KEYDCP", &V::keydcp, false, Save::kYesOrErase},
    {"DelSend", &V::del_send, false, Save::kYesOrErase},
    {"SendClose", &V::send_close, false, Save::kYesOrErase},
    {"LongSocket", &V::long_socket, false, Save::kErase},
    {"OnlyOneUser", &V::only_one_user, false, Save::kYesOrErase},
    {"NewZengs", &V::new_zengs, false, Save::kYesOrErase},
    {"NewAddDish", &V::new_add_dish, false, Save::kYesOrErase},
};

// The whole text must be used: "12x" stops after two characters and gives the fallback. An empty
// or out-of-range text makes stoi throw and ends there too.
int IntOr(const std::string& text, int fallback) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    return used == text.size() ? value : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

SettingsFormValues ReadSettingsForm(const SettingsStore& store) {
  SettingsFormValues values;
  for (const TextField& field : kTexts) {
    values.*field.member = field.secret ? store.Secret(field.key) : store.Text(field.key);
  }
  for (const CheckField& field : kChecks) {
    // Only the exact text "YES" ticks the box; when_missing counts only if the key is absent.
    values.*field.member = store.Has(field.key) ? store.Text(field.key) == "YES" : field.when_missing;
  }
  values.self_order_dish = IntOr(store.Text("SelfOrderDish"), 0);
  values.cate_level = IntOr(store.Text("CateLevel"), -1);
  return values;
}

void WriteSettingsForm(SettingsStore& store, const SettingsFormValues& values) {
  for (const TextField& field : kTexts) {
    if (field.secret) {
      // May throw midway, with the keys before it already changed in the store.
      store.SetSecret(field.key, values.*field.member);
    } else {
      store.SetText(field.key, values.*field.member);
    }
  }
  store.SetTextIn("BillPrn", "Printer", values.default_printer);
  store.SetText("SelfOrderDish", std::to_string(values.self_order_dish));
  for (const CheckField& field : kChecks) {
    const bool on = values.*field.member;
    if (field.save == Save::kYesNo) {
      // NO is written out, not erased: with the key gone, DEBUG would read as ticked next time.
      store.SetYesNo(field.key, on);
    } else if (field.save == Save::kYesOrErase && on) {
      store.SetText(field.key, "YES");
    } else {
      // Reached by an unticked kYesOrErase box, and by LongSocket whatever its value.
      store.Erase(field.key);
    }
  }
  if (values.cate_level >= 0) {
    store.SetText("CateLevel", std::to_string(values.cate_level));
  } else {
    // With the key gone, ReadSettingsForm gives -1 again, while ReadGatewaySettings falls back to
    // its table default of 0.
    store.Erase("CateLevel");
  }
}

bool StartupEntryPresent() {
  return platform::ReadAutostart(kStartupEntryName).has_value();
}

bool SetStartupEntry(bool on, const std::filesystem::path& executable) {
  if (!on) return platform::DeleteAutostart(kStartupEntryName);
  return platform::WriteAutostart(kStartupEntryName, platform::AutostartCommand(executable));
}

}  // namespace gateway
