// The gateway's daily log <program folder>/log/MORLUND<yyyymmdd>.log, written under the log lock from the
// main thread and every connection thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace gateway {

class DailyLog {
 public:
  DailyLog(std::filesystem::path program_folder, bool detail);
  // Appends `line` + CR LF to the pending text and writes the pending text; a failed write keeps it for
  // the next line.
  void WriteLog(std::string_view line);
  // CR LF + title + CR LF + text, only when the detail log (DEBUG) is on.
  void WriteDetailLog(std::string_view title, std::string_view text);
  bool DetailOn() const { return detail_; }
  std::filesystem::path CurrentFile() const;

 private:
  bool Append(std::string_view text);  // under mutex_

  std::filesystem::path program_folder_;
  bool detail_;
  std::mutex mutex_;
  std::string pending_;
};

}  // namespace gateway
