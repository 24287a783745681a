// The monitor log of the monitor page: every frame and exchange step as a line, emptied once it holds 200
// lines so that it never grows without bound.
#pragma once

#include <cstddef>
#include <string>

#include "bridge/core/bridge_events.h"

namespace bridge {

class MonitorLog {
 public:
  static constexpr int kMaxLines = 200;
  // A line quoting outside bytes is cut to this.
  static constexpr std::size_t kMaxLineBytes = 4096;

  explicit MonitorLog(BridgeEvents& events) : events_(events) {}
  MonitorLog(const MonitorLog&) = delete;
  MonitorLog& operator=(const MonitorLog&) = delete;

  void Add(const std::string& utf8);
  int lines() const { return lines_; }

 private:
  BridgeEvents& events_;
  int lines_ = 0;
};

}  // namespace bridge
