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

}  // namespace gateway
