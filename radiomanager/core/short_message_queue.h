// Short messages for the terminals: the back office's DX.TXT queued per terminal in SWAP\DX<t>.txt (one
// message a line, time stamp and sender first) and handed out as 41-byte pages when a terminal asks.
// Appends and rewrites of the queue files never overlap.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "shared/back_office.h"

namespace radiomanager {

namespace fs = std::filesystem;

class DeviceSdk;

inline constexpr std::size_t kShortMessagePageBytes = 41;
inline constexpr std::size_t kShortMessageTextBytes = 37;

class ShortMessageQueue {
 public:
  ShortMessageQueue(fs::path exchange_folder, DeviceSdk& sdk, platform::Clock& clock);

  fs::path QueueFile(int terminal) const;  // SWAP\DX<t>.txt, t in decimal
  int Count(int terminal) const;

  // BO_SHORT_MESSAGE: queues the first line of DX.TXT for its terminal and tells the library how many
  // wait. False when there is no message.
  bool QueueFromExchange(const std::tm& now);
  // Queues one message; returns how many now wait for the terminal (-1 when the file cannot be written).
  int Append(const shared::ShortMessage& message, const std::tm& now);
  // A terminal asks for `wanted` messages through station `base_id`: sends up to that many pages and
  // removes the ones that went out. Returns how many were sent.
  int SendPages(int wanted, int base_id, int terminal);

 private:
  std::vector<std::string> Lines(int terminal) const;

  fs::path exchange_;
  DeviceSdk& sdk_;
  platform::Clock& clock_;
  mutable std::mutex mutex_;  // every queue file
};

// "yy-mm-dd hh:mi" of a local time.
std::string QueueTimeStamp(const std::tm& now);
std::tm LocalNow();

}  // namespace radiomanager
