/*
 * Sends each listed terminal a frame with a known counting pattern and rates what comes back.
 * Round copies the targets, picks the line, then purges, sends and reads for one terminal after
 * another, passing each rating to the callback. The sequence number ties an echo to the frame just
 * sent.
 */
#include "termmanager/core/link_test.h"

#include <chrono>

namespace termmanager {

Bytes BuildTestFrame(std::uint8_t address, std::uint8_t sequence) {
  Bytes head = {'\0',
                static_cast<char>(address),
                static_cast<char>(255 - address),
                static_cast<char>(kTestCommand),
                static_cast<char>(255 - kTestCommand),
                static_cast<char>(sequence)};
  for (std::size_t b = 1; b <= kTestCountingBytes; ++b) head.push_back(static_cast<char>(b));
  return SealFrame(head);
}

// An answer under 11 bytes cannot be the echo. If it passes the frame check, it arrived intact and
// rates as kTestSentError, otherwise as kTestBothErrors.
int RateTestAnswer(std::uint8_t address, std::uint8_t sequence, std::string_view answer) {
  if (answer.empty()) return kTestTimeout;
  if (answer.size() < 11) return CheckTerminalFrame(address, answer).valid ? kTestSentError : kTestBothErrors;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(answer[i]); };
  // A shorter echo whose checksum happens to match would count a lost tail as correct.
  if (answer.size() != kTestFrameLength) return kTestReceivedError;
  if (byte(0) != 0 || byte(1) != address || byte(2) != 255 - address || byte(3) != kTestCommand ||
      byte(4) != 255 - kTestCommand || byte(5) != kTestCountingBytes + 1 || byte(answer.size() - 1) != 0xFF)
    return kTestReceivedError;
  // The sum starts from the sequence sent, not the one echoed, so an intact echo of the preceding
  // frame fails on its checksum. The counting bytes start at index 7 with the value 1, hence i -
  // 6.
  unsigned sum = sequence;
  for (std::size_t i = 7; i + 2 < answer.size(); ++i) {
    if (byte(i) != i - 6) return kTestReceivedError;
    sum += byte(i);
  }
  return byte(answer.size() - 2) == sum % 128 + 1 ? kTestEcho : kTestReceivedError;
}

LinkTest::LinkTest(ComplementFrameLink& link,
                   std::function<platform::SerialLine*(std::string_view)> port_line,
                   std::function<void(const std::string&, int)> on_result)
    : link_(link), port_line_(std::move(port_line)), on_result_(std::move(on_result)) {}

void LinkTest::SetTargets(std::string port_name, std::vector<std::string> numbers) {
  std::lock_guard lock(mutex_);
  port_name_ = std::move(port_name);
  numbers_ = std::move(numbers);
}

// Runs from 1 to 254 and then back to 1 (254 % 254 + 1), avoiding the frame marks 00 and FF.
std::uint8_t LinkTest::NextSequence() {
  sequence_ = static_cast<std::uint8_t>(sequence_ % 254 + 1);
  return sequence_;
}

void LinkTest::Round() {
  // Works on copies so that SetTargets need not wait for the slow serial exchange; new targets
  // apply from the next round.
  std::string port;
  std::vector<std::string> numbers;
  {
    std::lock_guard lock(mutex_);
    port = port_name_;
    numbers = numbers_;
  }
  // Without a line, each terminal is still tried and rates as kTestTimeout.
  link_.Choose(port_line_ ? port_line_(port) : nullptr, port);
  for (const std::string& number : numbers) {
    TDcjXx probe;
    probe.Number = number;
    const std::uint8_t address = probe.Address();
    link_.clock().SleepFor(std::chrono::milliseconds(1));
    const std::uint8_t q = NextSequence();
    // A late answer to the poller's last frame must not be taken for this echo.
    link_.PurgeInput();
    link_.SendFrame(BuildTestFrame(address, q));
    const int code = RateTestAnswer(address, q, link_.ReadFrame());
    if (on_result_) on_result_(number, code);
  }
}

}  // namespace termmanager
