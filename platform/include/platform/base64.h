// Base64 (standard alphabet, with padding): tablet replies and protected values in settings files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string Base64Encode(std::string_view bytes);
// Blanks and line ends are skipped; nullopt for anything else that is not Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace platform
