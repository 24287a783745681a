// Tmystream: the manager's settings file beside the program, every byte stored negated ((256 - b) mod 256)
// so that it does not read as text. One setting a line, "[" key "] ==" value; other lines are kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace termmanager {

class Tmystream {
 public:
  enum class Mode { kRead, kReadWrite, kCreate };
  // kRead: an existing file (ok() false otherwise); kReadWrite: created when missing; kCreate: emptied.
  Tmystream(std::filesystem::path path, Mode mode);
  bool ok() const { return ok_; }

  // Keys and values are GBK bytes. Empty when no line holds "[" key "]".
  std::string ReadKey(std::string_view key) const;
  // Replaces the value of the first line holding the key, else appends the line; writes the file whole.
  bool WriteKey(std::string_view key, std::string_view value);

  static std::string Negate(std::string_view bytes);

 private:
  std::filesystem::path path_;
  std::vector<std::string> lines_;
  bool ok_ = false;
};

// The settings file of a program: its file name with the extension ".dat", in `folder`.
std::filesystem::path SettingsFilePath(const std::filesystem::path& folder, std::string_view program);

inline constexpr int kDefaultInterval = 60;
inline constexpr int kMinEditedInterval = 30;
// The no-answer interval stored in the settings file: nullopt when there is no file, no value, or a value
// that is not a number from 1 to 65535.
std::optional<int> LoadInterval(const std::filesystem::path& settings_file);
bool SaveInterval(const std::filesystem::path& settings_file, int interval);
// Why an existing settings file cannot be read (a folder, too large, no permission); nullopt when it
// reads or is not there (the defaults apply then).
std::optional<std::string> SettingsReadError(const std::filesystem::path& settings_file);
// What the interval edit does with its text: kEmpty (focus back), kSame, kBelowMinimum (message), kStored.
// `saved`, when given, tells whether a stored value reached the file.
enum class IntervalEdit { kEmpty, kSame, kBelowMinimum, kStored };
IntervalEdit EditInterval(std::string_view text, int& setting, const std::filesystem::path& settings_file,
                          bool* saved = nullptr);

}  // namespace termmanager
