/*
 * Reads the ini file into GatewaySettings by way of one table, kKeys, which gives each key its
 * default, kind, reading time and target member. ReadGatewaySettings fetches each text through a
 * SettingsStore and lets std::visit pick the conversion from the member's type.
 * RefreshEachUseSettings walks the same table to carry only the kEachUse members into the live
 * settings. SettingsStore converts key names to GBK and wraps secrets, while its writes stay in
 * the IniFile until Save.
 */
#include "gateway/core/program/settings_store.h"

#include <algorithm>
#include <charconv>

#include "platform/data_protection.h"
#include "shared/gbk.h"

namespace gateway {

namespace {

using S = GatewaySettings;

// clang-format off
constexpr SettingKey kKeys[] = {
    {"DEBUG",            "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::debug},
    {"AUTOREADR1",       "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::auto_read_r1},
    {"OldVersion",       "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::old_version},
    {"LongSocket",       "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::long_socket},
    {"DelSend",          "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::del_send},
    {"SendClose",        "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::send_close},
    {"ScaleMid",         "1",    KeyKind::kText,    ReadAt::kStart,   &S::scale_mid},
    {"ScaleLarge",       "1",    KeyKind::kText,    ReadAt::kStart,   &S::scale_large},
    {"NewAddDish",       "NO",   KeyKind::kYesNo,   ReadAt::kEachUse, &S::new_add_dish},
    {"套餐头",           "YES",  KeyKind::kYesNo,   ReadAt::kEachUse, &S::set_heads_as_dishes},
    {"NewZengs",         "NO",   KeyKind::kYesNo,   ReadAt::kEachUse, &S::new_zengs},
    {"IdleToBack",       "60",   KeyKind::kInteger, ReadAt::kEachUse, &S::idle_to_back},
    {"BillTimeOut",      "15",   KeyKind::kInteger, ReadAt::kEachUse, &S::bill_timeout},
    {"SelfOrderDish",    "0",    KeyKind::kInteger, ReadAt::kEachUse, &S::self_order_dish},
    {"PadPhone",         "",     KeyKind::kText,    ReadAt::kEachUse, &S::pad_phone},
    {"PadWeiXin",        "",     KeyKind::kText,    ReadAt::kEachUse, &S::pad_weixin},
    {"ShowDetailPrice",  "YES",  KeyKind::kYesNo,   ReadAt::kEachUse, &S::show_detail_price},
    {"EnableDecimalQty", "NO",   KeyKind::kYesNo,   ReadAt::kEachUse, &S::enable_decimal_qty},
    {"CateLevel",        "0",    KeyKind::kInteger, ReadAt::kEachUse, &S::cate_level},
    {"OrderTitle",       "",     KeyKind::kText,    ReadAt::kEachUse, &S::order_title},
    {"LocalShopid",      "",     KeyKind::kText,    ReadAt::kEachUse, &S::local_shopid},
    {"AliShopID",        "",     KeyKind::kText,    ReadAt::kEachUse, &S::ali_shop_id},
    {"AliShopKey",       "",     KeyKind::kSecret,  ReadAt::kEachUse, &S::ali_shop_key},
    {"WXShopID",         "",     KeyKind::kText,    ReadAt::kEachUse, &S::wx_shop_id},
    {"WXShopKey",        "",     KeyKind::kSecret,  ReadAt::kEachUse, &S::wx_shop_key},
    {"WXAPPID",          "",     KeyKind::kText,    ReadAt::kEachUse, &S::wx_app_id},
    {"PICSIZE",          "1024", KeyKind::kInteger, ReadAt::kEachUse, &S::pic_size},
    {"SMALLPIC",         "266",  KeyKind::kInteger, ReadAt::kEachUse, &S::small_pic},
    {"DefaultPrinter",   "",     KeyKind::kText,    ReadAt::kStart,   &S::default_printer},
    {"MANUAL",           "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::manual},
    {"KEYDCP",           "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::keydcp},
    {"OnlyOneUser",      "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::only_one_user},
    // Keys of our own.
    {"TabletEdition",    "NO",   KeyKind::kYesNo,   ReadAt::kStart,   &S::tablet_edition},
    {"AccountNo",        "0",    KeyKind::kInteger, ReadAt::kStart,   &S::account},
    {"PayAddress",       "",     KeyKind::kText,    ReadAt::kEachUse, &S::payment_address},
    {"ScrambleKey",      kDefaultScrambleKey, KeyKind::kText, ReadAt::kStart, &S::scramble_key},
    {"HtmcxKey",         kDefaultHtmcxKey,    KeyKind::kText, ReadAt::kStart, &S::htmcx_key},
};
// clang-format on

constexpr int kStandardPort = 7990;
constexpr int kTabletPort = 7992;

// Serves each integer member type, whose range decides what overflows. On failure *value may
// already be changed: "20s" stores 20 and returns false.
template <typename T>
bool IntegerOf(std::string_view text, T* value) {
  text = shared::TrimBytes(text);
  // std::from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The key's value in the shape of its member; a text that is not a number gives the default.
struct Assign {
  S& settings;
  const SettingKey& key;
  const std::string& text;

  // The comparison is exact: "yes" or "1" counts as false.
  void operator()(bool S::*member) const { settings.*member = text == "YES"; }
  void operator()(std::string S::*member) const { settings.*member = text; }
  // Takes the members that are neither bool nor string, since the plain overloads above win for
  // those two.
  template <typename T>
  void operator()(T S::*member) const {
    T value{};
    // The default overwrites whatever the failed parse left. For BillTimeOut, "20s" leaves 20 and
    // the default then makes it 15.
    if (!IntegerOf(text, &value)) IntegerOf(std::string_view(key.default_text), &value);
    settings.*member = value;
  }
};

// Copies one member between two settings objects; the template covers every type SettingMember can
// hold.
struct CopyMember {
  S& live;
  const S& fresh;
  template <typename T>
  void operator()(T S::*member) const {
    live.*member = fresh.*member;
  }
};

}  // namespace

// The span views a constant table with static lifetime, so it stays valid for the whole run.
std::span<const SettingKey> SettingKeys() {
  return kKeys;
}

std::filesystem::path SettingsFile(const std::filesystem::path& program_folder) {
  return program_folder / kSettingsFileName;
}

// Builds a fresh object on each call, start-only keys included; keeping those unchanged in a
// running gateway is left to RefreshEachUseSettings.
GatewaySettings ReadGatewaySettings(const std::filesystem::path& file) {
  const SettingsStore store(file);
  GatewaySettings settings;
  for (const SettingKey& key : kKeys) {
    // The table is UTF-8 but the file's values are GBK, so the default is converted to make both
    // sources give the same encoding.
    const std::string gbk_default = shared::Utf8ToGbk(key.default_text);
    const std::string text =
        key.kind == KeyKind::kSecret ? store.Secret(key.key) : store.Text(key.key, gbk_default);
    // The member's type, not key.kind, chooses the conversion; kind matters here only to tell
    // secrets apart.
    std::visit(Assign{settings, key, text}, key.member);
  }
  // Kept apart from the text, so that a TITLE present but empty can be told from a missing one.
  settings.has_title = store.Has("TITLE");
  settings.title = store.Text("TITLE");
  // Must follow the loop, which is what fills tablet_edition.
  settings.tcp_port = settings.tablet_edition ? kTabletPort : kStandardPort;
  return settings;
}

// Start-only keys keep their live values. The title and the port are not in the table, so they
// stay unchanged as well.
void RefreshEachUseSettings(GatewaySettings& live, const GatewaySettings& fresh) {
  for (const SettingKey& key : kKeys) {
    if (key.read_at == ReadAt::kEachUse) std::visit(CopyMember{live, fresh}, key.member);
  }
}

// Compares against the section's key list, ignoring case, so a key with an empty value still
// counts as present.
bool SettingsStore::Has(const std::string& key) const {
  const std::string wanted = shared::Utf8ToGbk(key);
  const std::vector<std::string> keys = ini_.Keys(kSettingsSection);
  return std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return shared::EqualsNoCase(k, wanted); });
}

// Only the key name is converted; default_value is handed on as it is, so a caller with non-ASCII
// text must pass GBK.
std::string SettingsStore::Text(const std::string& key, const std::string& default_value) const {
  return ini_.ReadString(kSettingsSection, shared::Utf8ToGbk(key), default_value);
}

std::string SettingsStore::Secret(const std::string& key) const {
  return platform::Unprotect(Text(key));
}

void SettingsStore::SetText(const std::string& key, const std::string& value) {
  ini_.WriteString(kSettingsSection, shared::Utf8ToGbk(key), value);
}

// An empty secret is stored as an empty text and not protected, so clearing the field leaves no
// protected value behind.
void SettingsStore::SetSecret(const std::string& key, const std::string& plain) {
  SetText(key, plain.empty() ? std::string() : platform::ProtectSecret(plain));
}

void SettingsStore::Erase(const std::string& key) {
  ini_.EraseKey(kSettingsSection, shared::Utf8ToGbk(key));
}

// Unlike the other writes, this one passes section and key on unconverted, so names outside ASCII
// must already be in the file's encoding.
void SettingsStore::SetTextIn(const std::string& section, const std::string& key, const std::string& value) {
  ini_.WriteString(section, key, value);
}

}  // namespace gateway
