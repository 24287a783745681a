// A temporary folder per test, and environment settings that point into it, both undone afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh folder under the system temporary folder, made by mkdtemp so that no two processes or tests share
// one; removed with everything in it on destruction.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Environment variables set for the life of the object; each gets its earlier value back (or is unset
// again) on destruction.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& Set(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
  }
  // Window messages (WINMSG_DIR) go through `folder`/winmsg, made on first use.
  ScopedEnv& MessagesIn(const std::filesystem::path& folder) { return Set("WINMSG_DIR", folder / "winmsg"); }
  // The machine key of data protection (MACHINE_KEY_FILE) is `folder`/machine.key, for this process and the
  // programs it starts.
  ScopedEnv& MachineKeyIn(const std::filesystem::path& folder) {
    return Set("MACHINE_KEY_FILE", folder / "machine.key");
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
