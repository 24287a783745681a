/*
 * Detects changed files by comparing metadata, without opening them. Note keeps a snapshot from
 * Look; Changed takes a fresh one and compares the two name by name.
 */
#include "gateway/core/menu/table_stamp.h"

#include <sys/stat.h>

#include "platform/files.h"

namespace gateway {

TableStamp::TableStamp(std::filesystem::path folder, std::vector<std::string> utf8_names)
    : folder_(std::move(folder)), names_(std::move(utf8_names)) {}

std::vector<TableStamp::Mark> TableStamp::Look() const {
  std::vector<Mark> marks;
  marks.reserve(names_.size());
  for (const std::string& name : names_) {
    // A file that is not found or whose stat fails keeps this default mark.
    Mark mark;
    struct stat st {};
    const auto path = platform::FindNoCase(folder_, name);
    if (path && ::stat(path->c_str(), &st) == 0) {
      // Seconds and nanoseconds are merged: 1 s and 500 ns become 1000000500.
      mark = {true,
              static_cast<std::filesystem::file_time_type::rep>(st.st_mtim.tv_sec) * 1000000000 +
                  st.st_mtim.tv_nsec,
              static_cast<std::uintmax_t>(st.st_size), static_cast<std::uintmax_t>(st.st_ino)};
    }
    marks.push_back(mark);
  }
  return marks;
}

void TableStamp::Note() {
  noted_ = Look();
  noted_once_ = true;
}

bool TableStamp::Changed() const {
  return !noted_once_ || Look() != noted_;
}

}  // namespace gateway
