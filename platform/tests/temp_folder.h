// A temporary folder per test, removed afterwards; also points window messages at it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace platform::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "platform-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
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

class MessageFolderTest : public ::testing::Test {
 protected:
  MessageFolderTest() { ::setenv("WINMSG_DIR", (temp_.path() / "winmsg").c_str(), 1); }
  ~MessageFolderTest() override { ::unsetenv("WINMSG_DIR"); }
  TempFolder temp_;
};

}  // namespace platform::testing
