/*
 * Simulates a line to station_ in memory: Write feeds it the bytes and queues its answer in
 * incoming_, each byte stamped with an arrival time, and Read and BytesWaiting count a byte only
 * once clock_ has reached its stamp.
 */
#include "terminal_sim/station_line.h"

namespace terminal_sim {

platform::Clock::Duration StationLine::WireTime(std::size_t bytes) {
  // Integer division drops the fraction: 1 byte gives 520 µs, 24 bytes give 12500 µs.
  return std::chrono::microseconds(bytes * 10 * 1'000'000 / 19200);
}

std::size_t StationLine::BytesWaiting() {
  std::lock_guard lock(mutex_);
  const auto now = clock_.Now();
  std::size_t n = 0;
  for (const auto& [at, byte] : incoming_) {
    if (at > now) break;
    ++n;
  }
  return n;
}

// Does not wait for data: the timeout is ignored, and the result is 0 while the front byte is not
// yet due.
std::size_t StationLine::Read(std::span<std::uint8_t> out, platform::Clock::Duration) {
  std::lock_guard lock(mutex_);
  const auto now = clock_.Now();
  std::size_t n = 0;
  while (n < out.size() && !incoming_.empty() && incoming_.front().first <= now) {
    out[n++] = incoming_.front().second;
    incoming_.pop_front();
  }
  return n;
}

std::size_t StationLine::ReadSome(std::span<std::uint8_t> out, platform::Clock::Duration timeout) {
  return Read(out, timeout);
}

bool StationLine::Write(std::span<const std::uint8_t> bytes) {
  if (broken) return false;
  const Bytes answer = station_.Feed({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  std::lock_guard lock(mutex_);
  auto at = clock_.Now() + WireTime(bytes.size());
  // A new answer starts after the last byte still queued, so two answers never interleave.
  if (!incoming_.empty() && incoming_.back().first > at) at = incoming_.back().first;
  for (char c : answer) {
    at += WireTime(1);
    incoming_.emplace_back(at, static_cast<std::uint8_t>(c));
  }
  return true;
}

void StationLine::Purge() {
  std::lock_guard lock(mutex_);
  incoming_.clear();
}

// Injected bytes are due at once but still queue behind bytes that are in flight.
void StationLine::Inject(const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  const auto now = clock_.Now();
  for (char c : bytes) incoming_.emplace_back(now, static_cast<std::uint8_t>(c));
}

}  // namespace terminal_sim
