/*
 * Turns a GBK file name into the path of an existing regular file in a folder, or into nothing.
 */
#include "gateway/core/menu/plain_name.h"

#include "platform/files.h"
#include "shared/gbk.h"

namespace gateway {

std::optional<std::filesystem::path> PlainFileIn(const std::filesystem::path& folder,
                                                 std::string_view gbk_name) {
  std::string name = shared::GbkToUtf8(gbk_name);
  if (!platform::IsPlainName(name)) return std::nullopt;
  auto path = platform::FindNoCase(folder, name);
  std::error_code ec;
  // With `ec` a failed status query gives false instead of throwing.
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  return path;
}

}  // namespace gateway
