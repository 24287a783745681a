// The serial frame link between the manager and its ordering terminals: frame grammar, checksum, builders,
// the frame check, the poller's per-port calls and the exclusive calls of the download and the link test.
//
//   short frame    00 A ~A FF
//   command frame  00 A ~A C ~C FF
//   data frame     00 A ~A C ~C L payload ck FF      (ck = FrameSum7 of the payload)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "termmanager/core/port_table.h"
#include "termmanager/core/terminal_events.h"

namespace termmanager {

inline constexpr std::uint8_t kBroadcastAddress = 0xFE;
inline constexpr std::size_t kMaxFrameCollect = 200;  // a longer collection ends without a frame
inline constexpr std::size_t kInputQueueLimit = 4096;
inline constexpr unsigned kBaudRate = 19200;

// Sum of the payload bytes mod 128, plus 1: never 0x00 or 0xFF.
std::uint8_t FrameSum7(std::string_view payload);
// C = 0 gives the short frame.
Bytes BuildCommandFrame(std::uint8_t address, std::uint8_t command);
Bytes BuildScreenFrame(std::uint8_t address, std::uint8_t command, std::uint8_t count, std::uint8_t index,
                       std::string_view text);
// 00 A ~A C ~C + payload -> inserts L after the fifth byte, appends FrameSum7 and FF. Five bytes or fewer
// come back unchanged.
Bytes SealFrame(std::string_view head);

struct FrameCheck {
  bool valid = false;
  int status = 255;  // 255: a frame without a command byte
  Bytes payload;
};
FrameCheck CheckTerminalFrame(std::uint8_t address, std::string_view bytes);

// Time a frame of `length` bytes is given before its answer is due: (length + 8) x 1000 / 900 ms.
platform::Clock::Duration AnswerBudget(std::size_t length);
// The frame log's line: every byte as two upper-case hex digits, a blank, the label.
std::string FrameLogLine(std::string_view bytes, std::string_view label);

class ComplementFrameLink {
 public:
  ComplementFrameLink(platform::Clock& clock, TerminalEvents& events) : clock_(clock), events_(events) {}

  // The running no-answer interval (ms); the setting lives elsewhere and is restored by the callers.
  void SetInterval(int ms) { interval_ms_ = ms; }
  int Interval() const { return interval_ms_; }
  // Frames are logged only while the raw frame memo is shown.
  void SetFrameLogOn(bool on) { frame_log_on_ = on; }

  // Per-port calls of the poller.
  void SendOnPort(TMComDcj& port, const Bytes& frame);
  std::optional<std::uint8_t> ReadByteOnPort(TMComDcj& port);

  // Exclusive calls on the chosen port.
  void Choose(platform::SerialLine* line, std::string name);
  void SendFrame(const Bytes& frame);
  Bytes ReadFrame();
  void PurgeInput();
  bool SendUntilAnswered(const Bytes& frame, int tries);
  // Test hook for the exclusive calls' sleeps: 1 ms of the clock.
  platform::Clock& clock() { return clock_; }

 private:
  std::optional<std::uint8_t> ReadByte(platform::SerialLine* line);
  void Log(std::string_view bytes, std::string_view label);

  platform::Clock& clock_;
  TerminalEvents& events_;
  std::atomic<int> interval_ms_{60};
  std::atomic<bool> frame_log_on_{false};
  platform::SerialLine* chosen_ = nullptr;
  std::string chosen_name_;
  platform::Clock::TimePoint expected_end_{};
  platform::Clock::Duration silence_limit_{};
};

}  // namespace termmanager
