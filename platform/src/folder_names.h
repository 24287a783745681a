// File names in the message folder for named objects; names may hold any bytes (titles are Chinese).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/winmsg.h"

namespace platform {

inline std::filesystem::path NamedObjectPath(std::string_view kind, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string file(kind);
  file += '-';
  for (const unsigned char c : name) {
    file += kHex[c >> 4];
    file += kHex[c & 15];
  }
  return MessageFolder() / file;
}

}  // namespace platform
