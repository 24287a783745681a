// Start-with-session entries: the stand-in for a Run value is an XDG autostart .desktop file whose Exec
// line holds the value's command text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart. Tests may override it (an empty path ends that).
std::filesystem::path AutostartFolder();
void SetAutostartFolderForTesting(const std::filesystem::path& folder);

// The command text that starts `program` with `args`, quoted by the desktop-entry rules: every argument in
// double quotes, with ", `, $ and \ escaped by a backslash, and % doubled (a lone % would start a field
// code). Spaces and any other bytes need nothing more.
std::string AutostartCommand(const std::filesystem::path& program, const std::vector<std::string>& args = {});

// The command text of the entry `name`, or nullopt when there is none.
std::optional<std::string> ReadAutostart(std::string_view name);
// Creates or replaces the entry. False when it cannot be written or `name` is not a plain file name.
bool WriteAutostart(std::string_view name, std::string_view command);
// Removes the entry; true when none is left.
bool DeleteAutostart(std::string_view name);

}  // namespace platform
