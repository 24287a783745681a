// Profile files on arbitrary bytes: parse, read, write a key, erase one, save to bytes, parse again. The
// leading bytes name the section, key and value written; the rest is the file. No disk is touched.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace {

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
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(16);
  const std::string key = input.ConsumeRandomLengthString(16);
  const std::string value = input.ConsumeRandomLengthString(32);
  const std::string other_key = input.ConsumeRandomLengthString(16);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  platform::IniFile ini = platform::IniFile::FromBytes(bytes);
  for (const std::string& name : ini.Keys(section)) (void)ini.ReadString(section, name);
  (void)ini.ReadInteger(section, key, 0);
  (void)ini.SectionExists(section);

  ini.EraseKey(section, other_key);
  ini.WriteString(section, key, value);
  const bool writable = Writable(section, key);
  // What was written reads back trimmed, on one line.
  if (writable && ini.ReadString(section, key, "\x01") != Trim(OneLine(value))) __builtin_trap();
  const platform::IniFile reloaded = platform::IniFile::FromBytes(ini.ToBytes());
  if (writable && reloaded.ReadString(section, key, "\x01") != ini.ReadString(section, key, "\x01"))
    __builtin_trap();
  if (reloaded.Keys(section) != ini.Keys(section)) __builtin_trap();
  return 0;
}
