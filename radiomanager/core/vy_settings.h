// VY.ini, section SETTINGS: read at start, the keys VY writes written back at once. DishNumAlign and
// DevIDSetting are read by the packet threads at every request.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ini_file.h"

namespace radiomanager {

inline constexpr const char* kSettingsFile = "VY.ini";
inline constexpr const char* kSettingsSection = "SETTINGS";
inline constexpr int kDefaultBeaconInterval = 75;

class VySettings {
 public:
  explicit VySettings(const std::filesystem::path& program_folder);

  // Start-up: TrayIcon, Login, PK (clamped), the model names and DLDevSel (written when missing), and the
  // two request switches.
  void Load();

  bool tray_icon() const { return tray_icon_; }
  bool login() const { return login_; }
  int segment_size() const { return segment_size_; }
  const std::string& k37() const { return k37_; }
  const std::string& t59() const { return t59_; }
  int dl_dev_sel() const { return dl_dev_sel_; }
  int dish_num_align() const { return dish_num_align_; }
  int dev_id_setting() const { return dev_id_setting_; }

  void SetDlDevSel(int value);  // remembered; written at close
  void SaveDlDevSel();
  void SetDishNumAlign(int value);
  void SetDevIdSetting(int value);
  // The terminal-list page's interval: a missing value, or one not offered (65..115 in steps of 10), is
  // replaced by 75 and written.
  int BeaconInterval();
  void SetBeaconInterval(int value);

 private:
  void Write(const std::string& key, const std::string& value);

  mutable std::mutex mutex_;
  platform::IniFile ini_;
  bool tray_icon_ = true;
  bool login_ = true;
  int segment_size_ = 3000;
  std::string k37_ = "K37";
  std::string t59_ = "T59";
  int dl_dev_sel_ = 0;
  std::atomic<int> dish_num_align_{1};
  std::atomic<int> dev_id_setting_{2};
};

// DL.TXT's line for a manager login: the user name right-aligned in 4 columns, a blank, the password
// right-aligned in 4 (longer passwords as typed), CR LF. nullopt when the name is over 4 bytes or the
// password over 8.
std::optional<std::string> LoginLine(const std::string& user_gbk, const std::string& password_gbk);

}  // namespace radiomanager
