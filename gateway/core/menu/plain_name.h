// Names that handhelds send (file names, menu ids inside table names) become paths only when they are plain
// file names (platform::IsPlainName). Anything else counts as a missing file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/files.h"

namespace gateway {

// `name` is UTF-8 (as names on disk are).
using platform::IsPlainName;
// The existing file `name` (GBK, as handhelds send it) in `folder`, exact spelling first, then ignoring ASCII
// case; nullopt when the name is not plain or no such file exists.
std::optional<std::filesystem::path> PlainFileIn(const std::filesystem::path& folder,
                                                 std::string_view gbk_name);

// Whether `folder` holds an entry `name` (UTF-8), exact spelling first, then ignoring ASCII case, as
// platform::FindNoCase answers it. The folder is read again only when its modification time moved (an entry
// was added, removed or renamed) or was too recent to tell a later change from the one seen; otherwise the
// last answer for that folder and name stands, and a request pays one stat instead of a directory scan.
bool EntryExists(const std::filesystem::path& folder, std::string_view name);

}  // namespace gateway
