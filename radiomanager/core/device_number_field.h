// DeviceNumberField: the 10-character machine number that many terminal requests carry in their line 2,
// and how VY.ini DevIDSetting shapes it before the request reaches the back office.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace radiomanager {

// The request's line 1 ("DL   005" and CR LF) is this long.
inline constexpr std::size_t kRequestHeaderBytes = 10;
inline constexpr std::size_t kDeviceNumberBytes = 10;

// The field's start within line 2 for a request kind; nullopt for kinds without the field.
std::optional<std::size_t> DeviceNumberField(int kind);

// DevIDSetting: 2 keeps the whole number, 1 its last 7 characters, 0 removes it.
std::string ApplyDevIdSetting(std::string_view text, int kind, int dev_id_setting);

}  // namespace radiomanager
