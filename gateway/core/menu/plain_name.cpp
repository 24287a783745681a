#include "gateway/core/menu/plain_name.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/files.h"
#include "shared/gbk.h"

namespace gateway {

std::optional<std::filesystem::path> PlainFileIn(const std::filesystem::path& folder,
                                                 std::string_view gbk_name) {
  std::string name = shared::GbkToUtf8(gbk_name);
  if (!platform::IsPlainName(name)) return std::nullopt;
  auto path = platform::FindNoCase(folder, name);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  return path;
}

namespace {

// A folder time this close to the time of the scan may still be shared by a change made just after it (file
// systems with coarse time stamps): such an answer is not kept.
constexpr std::chrono::seconds kSettled(2);

struct Seen {
  timespec modified{};
  bool exists = false;
};

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool EntryExists(const std::filesystem::path& folder, std::string_view name) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, Seen> seen;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return platform::FindNoCase(folder, name).has_value();
  auto key = std::make_pair(folder.string(), std::string(name));
  {
    std::lock_guard lock(mutex);
    const auto it = seen.find(key);
    if (it != seen.end() && SameTime(it->second.modified, st.st_mtim)) return it->second.exists;
  }
  const bool exists = platform::FindNoCase(folder, name).has_value();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::lock_guard lock(mutex);
  if (now.tv_sec - st.st_mtim.tv_sec > kSettled.count()) {
    seen[std::move(key)] = {st.st_mtim, exists};
  } else {
    seen.erase(key);
  }
  return exists;
}

}  // namespace gateway
