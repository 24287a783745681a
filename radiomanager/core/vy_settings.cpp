/*
 * Reads the program's settings from its ini file into members and writes changes back. Load fills
 * the members and stores defaults for the model names and DLDevSel when they are missing. Setters
 * go through Write, which saves the file at once, except SetDlDevSel, whose value stays in memory
 * until SaveDlDevSel. The beacon interval has no member and is read from ini_ on each call. One
 * mutex guards ini_.
 */
#include "radiomanager/core/vy_settings.h"

#include <cstdio>

#include "radiomanager/core/lzw_swap_file.h"
#include "shared/gbk.h"

namespace radiomanager {

namespace {

constexpr std::size_t kModelNameBytes = 19;

// Accepts 65, 75, 85, 95, 105 and 115. A value such as 70 is refused because 70 - 65 leaves 5.
bool Offered(int interval) {
  return interval >= 65 && interval <= 115 && (interval - 65) % 10 == 0;
}

}  // namespace

VySettings::VySettings(const std::filesystem::path& program_folder) : ini_(program_folder / kSettingsFile) {}

void VySettings::Load() {
  std::lock_guard lock(mutex_);
  tray_icon_ = ini_.ReadInteger(kSettingsSection, "TrayIcon", 1) != 0;
  login_ = ini_.ReadInteger(kSettingsSection, "Login", 1) != 0;
  segment_size_ = ClampSegmentSize(ini_.ReadInteger(kSettingsSection, "PK", kDefaultSegmentSize));
  bool changed = false;
  auto model = [&](const char* key, std::string& out) {
    out = std::string(shared::GbkPrefix(ini_.ReadString(kSettingsSection, key), kModelNameBytes));
    if (out.empty()) {
      // A missing or empty name falls back to the key itself, so K37 is then named "K37", in the
      // file as well.
      out = key;
      ini_.WriteString(kSettingsSection, key, key);
      changed = true;
    }
  };
  model("K37", k37_);
  model("T59", t59_);
  // The default "\x01" stands for a missing key, which ReadInteger's default of 0 could not tell
  // from a stored 0.
  if (ini_.ReadString(kSettingsSection, "DLDevSel", "\x01") == "\x01") {
    ini_.WriteString(kSettingsSection, "DLDevSel", "0");
    changed = true;
  }
  dl_dev_sel_ = ini_.ReadInteger(kSettingsSection, "DLDevSel", 0);
  dish_num_align_ = ini_.ReadInteger(kSettingsSection, "DishNumAlign", 1);
  dev_id_setting_ = ini_.ReadInteger(kSettingsSection, "DevIDSetting", 2);
  if (changed) ini_.Save();
}

void VySettings::Write(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  ini_.WriteString(kSettingsSection, key, value);
  ini_.Save();
}

void VySettings::SetDlDevSel(int value) {
  dl_dev_sel_ = value;
}

void VySettings::SaveDlDevSel() {
  Write("DLDevSel", std::to_string(dl_dev_sel_));
}

void VySettings::SetDishNumAlign(int value) {
  dish_num_align_ = value;
  Write("DishNumAlign", std::to_string(value));
}

void VySettings::SetDevIdSetting(int value) {
  dev_id_setting_ = value;
  Write("DevIDSetting", std::to_string(value));
}

int VySettings::BeaconInterval() {
  int value = 0;
  {
    std::lock_guard lock(mutex_);
    value = ini_.ReadInteger(kSettingsSection, "BeaconInterval", -1);
  }
  // The lock above has ended by now because Write takes mutex_ itself. A missing key reads as -1,
  // which is not offered, so it is replaced by the default.
  if (Offered(value)) return value;
  Write("BeaconInterval", std::to_string(kDefaultBeaconInterval));
  return kDefaultBeaconInterval;
}

void VySettings::SetBeaconInterval(int value) {
  Write("BeaconInterval", std::to_string(value));
}

std::optional<std::string> LoginLine(const std::string& user_gbk, const std::string& password_gbk) {
  if (user_gbk.size() > 4 || password_gbk.size() > 8) return std::nullopt;
  // A typed line end would start a second line in the back office's file.
  const std::string user = shared::BlankControlBytes(user_gbk);
  const std::string password = shared::BlankControlBytes(password_gbk);
  char line[32];
  // Short fields are filled with blanks on the left: "12" and "345" give "  12  345". The longest
  // line, 4 + 1 + 8 + 2 = 15 bytes, fits the buffer.
  std::snprintf(line, sizeof line, "%4s %4s\r\n", user.c_str(), password.c_str());
  return std::string(line);
}

}  // namespace radiomanager
