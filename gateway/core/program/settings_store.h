// vyqen.ini, section MORLUND: the table of keys with their defaults, reading them into GatewaySettings, and
// the plain reads and writes the settings window makes. Values in the file are GBK.
//
// Keys of our own (no key existed for them before):
//   TabletEdition  YES = tablet edition (port 7992), anything else the standard edition (port 7990)
//   AccountNo      the restaurant's account number, decimal, default 0
//   PayAddress     the payment web service's base address, default empty (no payments)
//   ScrambleKey    the key text of the tablet scrambler
// The merchant keys AliShopKey and WXShopKey are stored protected with the machine's data protection; a
// value found unprotected is used as it stands. Their values are never logged.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "gateway/core/program/gateway_settings.h"
#include "platform/ini_file.h"

namespace gateway {

inline constexpr const char* kSettingsFileName = "vyqen.ini";
inline constexpr const char* kSettingsSection = "MORLUND";

enum class KeyKind { kYesNo, kInteger, kText, kSecret };
// Keys read at start stay as they were until the program restarts; the others are taken again whenever the
// settings window saves or the file changes on disk, which the gateway looks for once a second
// (RefreshEachUseSettings).
enum class ReadAt { kStart, kEachUse };

using SettingMember = std::variant<bool GatewaySettings::*, int GatewaySettings::*,
                                   long long GatewaySettings::*, std::string GatewaySettings::*>;

struct SettingKey {
  const char* key;           // UTF-8; converted to GBK for the file
  const char* default_text;  // the default as the file would hold it
  KeyKind kind;
  ReadAt read_at;
  SettingMember member;
};

std::span<const SettingKey> SettingKeys();

std::filesystem::path SettingsFile(const std::filesystem::path& program_folder);

// Every key of the table (missing or unreadable keys give their defaults), TITLE, and the port of the
// edition.
GatewaySettings ReadGatewaySettings(const std::filesystem::path& file);
// Copies the keys read at every use from `fresh` into `live` (after the settings window saved them).
void RefreshEachUseSettings(GatewaySettings& live, const GatewaySettings& fresh);

// An open settings file for reads and writes by key name (UTF-8 names, GBK values).
class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path file) : ini_(std::move(file)) {}
  bool Has(const std::string& key) const;
  std::string Text(const std::string& key, const std::string& default_value = {}) const;
  // The plain text of a protected key; a value that is not protected is returned as it stands.
  std::string Secret(const std::string& key) const;
  void SetText(const std::string& key, const std::string& value);
  void SetSecret(const std::string& key, const std::string& plain);
  void SetYesNo(const std::string& key, bool yes) { SetText(key, yes ? "YES" : "NO"); }
  void Erase(const std::string& key);
  void SetTextIn(const std::string& section, const std::string& key, const std::string& value);
  bool Save() const { return ini_.Save(); }

 private:
  platform::IniFile ini_;
};

}  // namespace gateway
