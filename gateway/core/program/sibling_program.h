// Whether a sibling program's file stands in the program folder: Harbelt.exe, the other order program,
// beside which the login's device id and the order's taste column differ. Requests read the answer kept; the
// folder is looked into again by Refresh (the once-a-second tick), and then only when it changed.
#pragma once

#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "gateway/core/request_path/gateway_context.h"

namespace gateway {

inline constexpr char kHarbelt[] = "Harbelt.exe";

class SiblingProgram {
 public:
  // `name` is UTF-8 and found in any ASCII case, as platform::FindNoCase finds it. Looks at once.
  SiblingProgram(std::filesystem::path folder, std::string name);

  // Any thread.
  bool Present() const { return present_.load(std::memory_order_relaxed); }
  // Looks again when the folder's modification time moved (an entry was added, removed or renamed) or is
  // too recent to tell a later change from the one seen.
  void Refresh();

 private:
  std::filesystem::path folder_;
  std::string name_;
  std::mutex mutex_;
  timespec seen_{};  // the folder's time at the last look that counts
  bool settled_ = false;
  std::atomic<bool> present_{false};
};

// Harbelt.exe is in the program folder (as last looked; never without the context's look).
inline bool HarbeltPresent(const GatewayContext& context) {
  return context.harbelt != nullptr && context.harbelt->Present();
}

}  // namespace gateway
