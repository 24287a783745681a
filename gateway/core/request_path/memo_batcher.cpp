#include "gateway/core/request_path/memo_batcher.h"

#include "gateway/core/request_path/text_helpers.h"
#include "shared/gbk.h"

namespace gateway {

// At least 1: with 0, Add would pop from an empty deque.
MemoBatcher::MemoBatcher(std::size_t max_waiting) : max_waiting_(max_waiting == 0 ? 1 : max_waiting) {}

void MemoBatcher::Add(GatewayEvents::Memo memo, std::string_view line) {
  std::string text = line.size() > shared::kMaxLogLineBytes ? shared::CutForLog(line) : std::string(line);
  std::lock_guard lock(mutex_);
  Queue& queue = Of(memo);
  if (queue.lines.size() >= max_waiting_) {
    queue.lines.pop_front();
    ++queue.dropped;
  }
  queue.lines.push_back(std::move(text));
}

std::vector<std::string> MemoBatcher::Take(GatewayEvents::Memo memo) {
  std::deque<std::string> lines;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    Queue& queue = Of(memo);
    // Swapping empties the queue and resets its count in one short lock; the result is built
    // outside it.
    lines.swap(queue.lines);
    std::swap(dropped, queue.dropped);
  }
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  if (dropped > 0) out.push_back(DroppedLinesNote(dropped));
  for (std::string& line : lines) out.push_back(std::move(line));
  return out;
}

std::string DroppedLinesNote(std::size_t count) {
  return Gbk("（显示过慢，略去 ") + std::to_string(count) + Gbk(" 行）");
}

}  // namespace gateway
