/*
 * Carries the settings between the ini file, the autostart entry and the settings window. AutoTime
 * stays text in the file and in the form; AutoTimeValue makes a number of it, so unusable text can
 * be stored and still count as 0. The password is unprotected on reading and protected again on
 * saving.
 */
#include "wanreport/core/wendaro_settings.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include "platform/autostart.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace wanreport {

namespace fs = std::filesystem;

fs::path SettingsPath(const fs::path& program_folder) {
  return platform::ResolveNoCase(program_folder, kSettingsFileName);
}

WendaroSettings ReadWendaroSettings(const fs::path& program_folder) {
  const platform::IniFile ini(SettingsPath(program_folder));
  WendaroSettings settings;
  settings.softdog = ini.ReadString(kSettingsSection, "SoftDog");
  settings.password = platform::Unprotect(ini.ReadString(kSettingsSection, "PassWord"));
  settings.autotime = ini.ReadString(kSettingsSection, "AutoTime", "4");
  settings.service_address = ini.ReadString(kSettingsSection, "ServiceAddress");
  return settings;
}

std::int16_t AutoTimeValue(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    // from_chars accepts a minus but no plus, so the plus is taken off here. The digit check then
    // keeps "+-5" from passing as -5.
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that does not fit: "4x" yields 4 with the end before the
  // x, and is refused for that.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  // "40000" fits an int but not 16 bits; without this check the cast would wrap it to a negative
  // number.
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
    return 0;
  }
  return static_cast<std::int16_t>(value);
}

std::string AutoTimeDisplay(std::string_view text) {
  return std::to_string(AutoTimeValue(text));
}

SetFormValues OpenSetForm(const fs::path& program_folder) {
  const WendaroSettings settings = ReadWendaroSettings(program_folder);
  SetFormValues values;
  // A missing entry counts as an empty command, which leaves the box unticked.
  const std::string command = platform::ReadAutostart(kAutostartEntry).value_or("");
  values.autostart = command.find(kProgramName) != std::string::npos;
  values.softdog = settings.softdog;
  values.password = settings.password;
  values.autotime = AutoTimeDisplay(settings.autotime);
  return values;
}

SaveResult SaveSetForm(const fs::path& program_folder, const SetFormValues& values,
                       const fs::path& executable) {
  // Each step's own failure is not reported: the next opening shows what was really stored.
  if (values.autostart) {
    platform::WriteAutostart(kAutostartEntry, platform::AutostartCommand(executable));
  } else {
    platform::DeleteAutostart(kAutostartEntry);
  }
  platform::IniFile ini(SettingsPath(program_folder));
  ini.WriteString(kSettingsSection, "SoftDog", values.softdog);
  SaveResult result;
  try {
    // ProtectSecret runs before WriteString is entered, so when it throws the key is not touched.
    // Only runtime_error is caught; AutoTime is then still written and the file saved.
    ini.WriteString(kSettingsSection, "PassWord", platform::ProtectSecret(values.password));
  } catch (const std::runtime_error&) {
    result.password_saved = false;  // the old stored value stays; never the clear text
  }
  ini.WriteString(kSettingsSection, "AutoTime", values.autotime);
  ini.Save();
  return result;
}

}  // namespace wanreport
