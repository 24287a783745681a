// Profile files on arbitrary bytes: load, read, write a key, erase one, save, load again. The leading
// bytes name the section, key and value written; the rest is the file.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

// Names a profile file can hold at all: a line break, a "]" in a section, an "=" in a key or a key line
// that reads as a comment or a header cannot be written back under the same name.
bool Writable(std::string_view section, std::string_view key) {
  const std::string_view name = Trim(key);
  return section.find_first_of("]\r\n") == std::string_view::npos &&
         key.find_first_of("=\r\n") == std::string_view::npos && !name.empty() && name.front() != ';' &&
         name.front() != '[';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const testsupport::TempFolder folder("ini_file_fuzz");
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(16);
  const std::string key = input.ConsumeRandomLengthString(16);
  const std::string value = input.ConsumeRandomLengthString(32);
  const std::string other_key = input.ConsumeRandomLengthString(16);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const fs::path path = folder.path() / "vy.ini";
  if (!platform::WriteFileAtomic(path, bytes)) __builtin_trap();
  platform::IniFile ini(path);
  for (const std::string& name : ini.Keys(section)) (void)ini.ReadString(section, name);
  (void)ini.ReadInteger(section, key, 0);
  (void)ini.SectionExists(section);

  ini.EraseKey(section, other_key);
  ini.WriteString(section, key, value);
  const bool writable = Writable(section, key);
  // What was written reads back trimmed, on one line.
  if (writable && ini.ReadString(section, key, "\x01") != Trim(OneLine(value))) __builtin_trap();
  if (!ini.Save()) __builtin_trap();

  const platform::IniFile reloaded(path);
  if (writable && reloaded.ReadString(section, key, "\x01") != ini.ReadString(section, key, "\x01"))
    __builtin_trap();
  if (reloaded.Keys(section) != ini.Keys(section)) __builtin_trap();
  fs::remove(path);
  return 0;
}
