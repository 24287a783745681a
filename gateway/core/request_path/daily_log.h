// The gateway's daily log <program folder>/log/MORLUND<yyyymmdd>.log, which also holds the detail log.
#pragma once

#include <filesystem>

#include "shared/daily_log.h"

namespace gateway {

inline constexpr const char* kDailyLogPattern = "MORLUND%Y%m%d.log";

class DailyLog : public shared::DailyLog {
 public:
  DailyLog(std::filesystem::path program_folder, bool detail)
      : shared::DailyLog(std::move(program_folder), kDailyLogPattern, detail) {}
};

}  // namespace gateway
