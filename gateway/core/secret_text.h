// Secrets kept in the settings file (the merchant keys), protected with the machine's data protection.
#pragma once

#include <string>

namespace gateway {

// The text to store for `plain`.
std::string ProtectSecret(const std::string& plain);
// The plain text of a stored value; a value that is not protected (an older file) is returned unchanged.
std::string RevealSecret(const std::string& stored);

}  // namespace gateway
