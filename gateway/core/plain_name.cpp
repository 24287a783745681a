#include "gateway/core/plain_name.h"

#include "platform/files.h"
#include "shared/gbk.h"

namespace gateway {

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // ':' would name a drive or a stream on the handhelds' side; '\' and '/' are separators on either.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<std::filesystem::path> PlainFileIn(const std::filesystem::path& folder,
                                                 std::string_view gbk_name) {
  std::string name = shared::GbkToUtf8(gbk_name);
  if (!IsPlainName(name)) return std::nullopt;
  auto path = platform::FindNoCase(folder, name);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  return path;
}

}  // namespace gateway
