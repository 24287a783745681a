// A serial line to a simulated station, in the process and on a clock: each byte the terminals answer
// arrives after its wire time at 19200 baud (10 bits a byte), counted from the end of the PC's frame.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "terminal_sim/station.h"

namespace terminal_sim {

class StationLine final : public platform::SerialLine {
 public:
  StationLine(Station& station, platform::Clock& clock) : station_(station), clock_(clock) {}

  std::size_t BytesWaiting() override;
  std::size_t Read(std::span<std::uint8_t> out, platform::Clock::Duration timeout) override;
  std::size_t ReadSome(std::span<std::uint8_t> out, platform::Clock::Duration timeout) override;
  bool Write(std::span<const std::uint8_t> bytes) override;
  void Purge() override;
  void PurgeInput() override { Purge(); }
  void SetDtr(bool) override {}
  void StopReads() override {}
  platform::Clock& clock() const override { return clock_; }
  // Bytes that arrive now, as line noise or an unasked frame.
  void Inject(const Bytes& bytes);
  bool broken = false;  // writes fail and nothing arrives

  static platform::Clock::Duration WireTime(std::size_t bytes);

 private:
  Station& station_;
  platform::Clock& clock_;
  std::mutex mutex_;
  std::deque<std::pair<platform::Clock::TimePoint, std::uint8_t>> incoming_;
};

}  // namespace terminal_sim
