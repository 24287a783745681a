/*
 * Keeps the waiting short messages of each terminal as lines of a text file, so they outlast a
 * restart. Append adds a stamped line, and SendPages sends lines from the front and writes back
 * those that remain. Both read the whole file, change the list in memory and rewrite the file
 * under one mutex. The device library hears the new count through SetSMS after an append and after
 * each page that went out.
 */
#include "radiomanager/core/short_message_queue.h"

#include <chrono>
#include <cstdio>

#include "platform/files.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/reply_pages.h"
#include "shared/local_time.h"

namespace radiomanager {

namespace {

constexpr std::size_t kMaxQueueBytes = 1u << 20;
constexpr std::size_t kMaxExchangeLineBytes = 199;
constexpr auto kPause = std::chrono::milliseconds(5);

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, so 7 March 2024, 09:05 (124, 2, 7) gives "24-03-07
// 09:05", which is 14 bytes.
std::string QueueTimeStamp(const std::tm& now) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2d-%.2d-%.2d %.2d:%.2d", now.tm_year % 100, now.tm_mon + 1, now.tm_mday,
                now.tm_hour, now.tm_min);
  return text;
}

std::tm LocalNow() {
  return shared::LocalTime();
}

ShortMessageQueue::ShortMessageQueue(fs::path exchange_folder, DeviceSdk& sdk, platform::Clock& clock)
    : exchange_(std::move(exchange_folder)), sdk_(sdk), clock_(clock) {}

fs::path ShortMessageQueue::QueueFile(int terminal) const {
  return SwapFolder(exchange_) / ("DX" + std::to_string(terminal) + ".txt");
}

// Takes no lock itself: callers hold mutex_ across the read and any rewrite that follows. A file
// that cannot be read counts as an empty queue, so the first message for a terminal starts a new
// file.
std::vector<std::string> ShortMessageQueue::Lines(int terminal) const {
  const auto bytes = platform::ReadWholeFile(QueueFile(terminal), kMaxQueueBytes);
  return bytes ? platform::SplitLines(*bytes) : std::vector<std::string>{};
}

int ShortMessageQueue::Count(int terminal) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(Lines(terminal).size());
}

bool ShortMessageQueue::QueueFromExchange(const std::tm& now) {
  const auto path = platform::FindNoCase(exchange_, "DX.TXT");
  if (!path) return false;
  const auto bytes = platform::ReadWholeFile(*path, shared::kMaxExchangeFileBytes);
  if (!bytes) return false;
  const auto lines = platform::SplitLines(*bytes);
  if (lines.empty()) return false;
  const std::string first = lines[0].substr(0, kMaxExchangeLineBytes);
  auto message = shared::ParseShortMessage(first);
  if (!message) return false;
  message->sender = first.substr(0, 3);  // as it stands, blanks included
  return Append(*message, now) >= 0;
}

int ShortMessageQueue::Append(const shared::ShortMessage& message, const std::tm& now) {
  int count = 0;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines = Lines(message.target);
    std::string sender = message.sender.substr(0, 3);
    // Blanks fill a short sender to 3 bytes, so after the 14-byte time stamp the message text
    // starts at byte 17 of the line.
    sender.resize(3, ' ');
    lines.push_back(QueueTimeStamp(now) + sender + message.text);
    std::error_code ec;
    fs::create_directories(SwapFolder(exchange_), ec);
    if (!shared::WriteExchangeFile(QueueFile(message.target), platform::JoinLinesCrlf(lines))) return -1;
    count = static_cast<int>(lines.size());
  }
  sdk_.SetSMS(static_cast<std::uint8_t>(message.target), count);
  return count;
}

int ShortMessageQueue::SendPages(int wanted, int base_id, int terminal) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines = Lines(terminal);
  if (lines.empty() || wanted <= 0) return 0;
  // With 5 wanted and 3 waiting, m is 3: the pages are numbered 1 to 3 and each carries the count
  // 3.
  const std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(wanted), lines.size());
  int waiting = static_cast<int>(lines.size());
  std::vector<std::string> kept;
  int sent = 0;
  for (std::size_t i = 0; i < m; ++i) {
    // The zeros fill what a short line leaves free. The 4 head bytes and at most 37 bytes of the
    // line make up the 41 bytes.
    std::vector<std::uint8_t> page(kShortMessagePageBytes, 0);
    page[0] = 'U';
    page[1] = 30;
    page[2] = static_cast<std::uint8_t>(m);
    page[3] = static_cast<std::uint8_t>(i + 1);
    const std::string_view text = std::string_view(lines[i]).substr(0, kShortMessageTextBytes);
    std::copy(text.begin(), text.end(), page.begin() + 4);
    if (sdk_.SendData(static_cast<std::uint8_t>(terminal), page, static_cast<std::uint8_t>(base_id))) {
      --waiting;
      ++sent;
      sdk_.SetSMS(static_cast<std::uint8_t>(terminal), waiting);
    } else {
      kept.push_back(lines[i]);  // asked for again on the terminal's next contact
    }
    clock_.SleepFor(kPause);
  }
  kept.insert(kept.end(), lines.begin() + static_cast<std::ptrdiff_t>(m), lines.end());
  shared::WriteExchangeFile(QueueFile(terminal), platform::JoinLinesCrlf(kept));
  return sent;
}

}  // namespace radiomanager
