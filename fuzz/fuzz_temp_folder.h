// A folder of the fuzzer process's own under /tmp, removed when the process ends normally.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

class FuzzTempFolder {
 public:
  explicit FuzzTempFolder(std::string_view target)
      : path_(std::filesystem::temp_directory_path() /
              (std::string(target) + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~FuzzTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  FuzzTempFolder(const FuzzTempFolder&) = delete;
  FuzzTempFolder& operator=(const FuzzTempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
