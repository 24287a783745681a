#include "bridge/core/monitor_log.h"

namespace bridge {

void MonitorLog::Add(const std::string& utf8) {
  // Emptied before it grows past its limit, whoever adds the line.
  if (lines_ >= kMaxLines) {
    lines_ = 0;
    events_.MonitorCleared();
  }
  ++lines_;
  events_.MonitorLine(utf8.size() > kMaxLineBytes ? utf8.substr(0, kMaxLineBytes) : utf8);
}

}  // namespace bridge
