// Profile (ini) files with the Windows rules: sections and keys match ignoring case, values are trimmed,
// other lines and their order are kept, a missing file reads as empty. Values are raw bytes (GBK).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniFile {
 public:
  explicit IniFile(std::filesystem::path path);  // loads now; a missing file is empty
  // The file's text given as bytes (tests, fuzzers); Save writes it to `path` (none given: Save fails).
  // Text over the size cap of a file reads as empty, as such a file does.
  static IniFile FromBytes(std::string_view bytes, std::filesystem::path path = {});
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value = {}) const;
  int ReadInteger(const std::string& section, const std::string& key, int default_value) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void EraseKey(const std::string& section, const std::string& key);
  bool SectionExists(const std::string& section) const;
  std::vector<std::string> Keys(const std::string& section) const;
  bool Save() const;  // atomic; keeps the layout of lines it did not change
  // When WriteString(section, key, value) on the file `bytes` followed by ToBytes would only add one line
  // at the very end (the section is the file's last and only one of its name, the key is new in it, the
  // section ends in no blank line, and every line of `bytes` ends in CR LF), that line with its CR LF;
  // otherwise nullopt. Lets a log that only grows append its entry rather than write the file again.
  static std::optional<std::string> AppendedLine(std::string_view bytes, const std::string& section,
                                                 const std::string& key, const std::string& value);
  std::string ToBytes() const;  // the text Save writes
  const std::filesystem::path& path() const { return path_; }

 private:
  IniFile(std::filesystem::path path, std::string_view bytes);
  std::filesystem::path path_;
  std::vector<std::string> lines_;
};

}  // namespace platform
