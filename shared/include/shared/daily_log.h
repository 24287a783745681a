// A program's daily log <program folder>/log/<pattern>, where the pattern names the file by the day
// (strftime, local time: "MORLUND%Y%m%d.log" for the gateway). Written under the log lock from every thread
// of the program.
#pragma once

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace shared {

class DailyLog {
 public:
  DailyLog(std::filesystem::path program_folder, std::string file_pattern, bool detail);
  virtual ~DailyLog();
  DailyLog(const DailyLog&) = delete;
  DailyLog& operator=(const DailyLog&) = delete;

  // Appends `line` + CR LF to the pending text and writes the pending text; a failed write keeps it for
  // the next line. A line longer than shared::kMaxLogLineBytes is cut (it quoted outside input uncut).
  void WriteLog(std::string_view line);
  // CR LF + title + CR LF + text, only when the detail log is on.
  void WriteDetailLog(std::string_view title, std::string_view text);
  bool DetailOn() const { return detail_; }
  // Today's file.
  std::filesystem::path CurrentFile() const;
  // The file of the day `days_ago` days before today.
  std::filesystem::path FileOfDay(int days_ago) const;

 private:
  bool Append(std::string_view text);  // under mutex_
  void CloseFile();                    // under mutex_

  std::filesystem::path program_folder_;
  std::string file_pattern_;
  bool detail_;
  std::mutex mutex_;
  std::string pending_;
  // Today's file stays open between writes (an open and close per line cost more than the request it logs);
  // it is opened again when the day's name changes or after a failed write.
  int fd_ = -1;
  std::string open_name_;
  std::time_t checked_at_ = 0;  // the second of the last look at the day's name and the open file
};

// The log file for `pattern` in the program's log folder, `days_ago` days before today.
std::filesystem::path DailyLogFile(const std::filesystem::path& program_folder, const std::string& pattern,
                                   int days_ago);

}  // namespace shared
