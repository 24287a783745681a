// Machine data protection for secrets kept in settings files: libsodium secretbox under a machine key file
// that only its owner can read. The stored form is one line of text: a marker, then Base64.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// $MACHINE_KEY_FILE, else $XDG_CONFIG_HOME (or ~/.config)/restaurant-ordering/machine.key. Tests may
// override it (an empty path ends that). The key is made (mode 0600) on first use.
std::filesystem::path MachineKeyPath();
void SetMachineKeyPathForTesting(const std::filesystem::path& path);

// The stored form of `plain`; an empty secret stays empty. nullopt when the machine key cannot be made or
// read.
std::optional<std::string> Protect(std::string_view plain);
// The stored form of a secret that a program saves in its settings (merchant keys, service passwords).
// It never falls back to the clear text: std::runtime_error when the machine key cannot be made or read.
std::string ProtectSecret(std::string_view plain);
// The secret in a stored value. A value that is not in the protected form, or that does not open under
// this machine's key, is returned as it stands (an older file keeps working).
std::string Unprotect(std::string_view stored);
bool IsProtected(std::string_view stored);

}  // namespace platform
