// Paths worked out from the environment, and the override tests put in their place.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

namespace platform::detail {

class PathOverride {
 public:
  std::optional<std::filesystem::path> Get() const {
    std::lock_guard lock(mutex_);
    return path_;
  }
  // An empty path ends the override.
  void Set(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    path_ = path.empty() ? std::nullopt : std::optional<std::filesystem::path>(path);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

// $XDG_CONFIG_HOME when it is absolute, else ~/.config.
inline std::filesystem::path UserConfigFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return config;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".config";
}

}  // namespace platform::detail
