// Memo lines on their way from any thread to the window. A request only queues its line (a short lock, no
// layout); the window takes the lines in batches a few times a second. When the window falls far behind,
// the oldest waiting lines go (the memo would scroll them out anyway) and a line says how many.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/request_path/gateway_context.h"

namespace gateway {

class MemoBatcher {
 public:
  // `max_waiting`: lines kept per memo until the window takes them.
  explicit MemoBatcher(std::size_t max_waiting);

  // Any thread. A line longer than shared::kMaxLogLineBytes is cut to shared::kMaxQuotedBytes.
  void Add(GatewayEvents::Memo memo, std::string_view line);
  // The window's thread: the lines waiting for `memo`, oldest first, after a line that counts those
  // dropped since the last call (when any were).
  std::vector<std::string> Take(GatewayEvents::Memo memo);

 private:
  struct Queue {
    std::deque<std::string> lines;
    std::size_t dropped = 0;
  };
  Queue& Of(GatewayEvents::Memo memo) { return memo == GatewayEvents::Memo::kUpper ? upper_ : lower_; }

  const std::size_t max_waiting_;
  std::mutex mutex_;
  Queue upper_;
  Queue lower_;
};

// The line that stands for `count` dropped memo lines (GBK).
std::string DroppedLinesNote(std::size_t count);

}  // namespace gateway
