// What a set of table files looked like when they were last read: for each, its time, size and file
// identity (a table replaced whole gets a new one), or that it was missing. A query reads a table again
// only when this changed, not on every request.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gateway {

class TableStamp {
 public:
  TableStamp(std::filesystem::path folder, std::vector<std::string> utf8_names);

  // Records the files as they are now; call it before reading them, so a change during the read shows
  // at the next look.
  void Note();
  // The next Changed() is true whatever the files (a read that failed).
  void Forget() { noted_once_ = false; }
  // Whether any file changed, appeared or went since Note (true before the first Note).
  bool Changed() const;

 private:
  struct Mark {
    bool present = false;
    std::filesystem::file_time_type::rep time = 0;
    std::uintmax_t size = 0;
    std::uintmax_t inode = 0;
    bool operator==(const Mark&) const = default;
  };
  std::vector<Mark> Look() const;

  std::filesystem::path folder_;
  std::vector<std::string> names_;
  std::vector<Mark> noted_;
  bool noted_once_ = false;
};

}  // namespace gateway
