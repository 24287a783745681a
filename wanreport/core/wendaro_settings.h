// The report service's settings: wendaro.ini in the program folder (section "wendaro") and the
// start-with-session entry "KELDWANIP". Texts are GBK bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wanreport {

inline constexpr char kSettingsFileName[] = "wendaro.ini";
inline constexpr char kSettingsSection[] = "wendaro";
inline constexpr char kAutostartEntry[] = "KELDWANIP";
inline constexpr char kProgramName[] = "Wendaro";

struct WendaroSettings {
  std::string softdog;          // "SoftDog": the account number
  std::string password;         // "PassWord", already turned back from its stored form
  std::string autotime = "4";   // "AutoTime" as stored: minutes between report cycles
  std::string service_address;  // "ServiceAddress": scheme and host of the directory service
};

std::filesystem::path SettingsPath(const std::filesystem::path& program_folder);
WendaroSettings ReadWendaroSettings(const std::filesystem::path& program_folder);

// "AutoTime" as a 16-bit whole number: a value that is not one, or is out of range, gives 0.
std::int16_t AutoTimeValue(std::string_view text);
// How the settings window shows "AutoTime": the number without leading zeros, "0" for anything else.
std::string AutoTimeDisplay(std::string_view text);

// What the settings window shows and saves.
struct SetFormValues {
  std::string softdog;
  std::string password;
  std::string autotime;
  bool autostart = false;
};

// The settings window's opening state: the autostart box is ticked when the entry's command names the
// program (case-sensitive).
SetFormValues OpenSetForm(const std::filesystem::path& program_folder);

// Saves in the window's order: autostart entry, "SoftDog", "PassWord" (protected), "AutoTime" as typed.
// No validation. When the password cannot be protected, the stored password stays as it was (never the
// clear text) and the result says so.
struct SaveResult {
  bool password_saved = true;
};
SaveResult SaveSetForm(const std::filesystem::path& program_folder, const SetFormValues& values,
                       const std::filesystem::path& executable);

}  // namespace wanreport
