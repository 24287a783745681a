// The link test: in worker state 1 the serial worker sends each chosen terminal of one base station a test
// frame of 53 counting bytes, reads the echo and rates it; the window thread counts the results per row.
//
//   test frame  00 A ~A 55 AA 35 q 01 02 .. 34 ck FF    (q: the process-wide sequence number 1..254)
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "termmanager/core/complement_frame_link.h"
#include "termmanager/core/link_test_report.h"
#include "termmanager/core/port_table.h"

namespace termmanager {

inline constexpr std::uint8_t kTestCommand = 85;
inline constexpr std::size_t kTestCountingBytes = 52;
inline constexpr std::size_t kTestFrameLength = 61;  // 6 head bytes, q, 52 bytes, ck, FF

Bytes BuildTestFrame(std::uint8_t address, std::uint8_t sequence);
// 5, 6, 9, 10 or 17 (link_test_report.h). Only a whole echo of the 61-byte frame, with the checksum of the
// sequence number sent, is correct.
int RateTestAnswer(std::uint8_t address, std::uint8_t sequence, std::string_view answer);

class LinkTest {
 public:
  // `port_line` finds the chosen port's line by name (nullptr: not open, every exchange times out);
  // `on_result`(number, code) runs on the worker thread after each exchange.
  LinkTest(ComplementFrameLink& link, std::function<platform::SerialLine*(std::string_view)> port_line,
           std::function<void(const std::string& number, int code)> on_result);

  // Window thread, before it sets worker state 1.
  void SetTargets(std::string port_name, std::vector<std::string> numbers);
  // Worker: one round over the chosen terminals.
  void Round();
  // q := q mod 254 + 1; starts at 0 with the worker, so the first frame carries 1.
  std::uint8_t NextSequence();

 private:
  ComplementFrameLink& link_;
  std::function<platform::SerialLine*(std::string_view)> port_line_;
  std::function<void(const std::string&, int)> on_result_;
  std::mutex mutex_;
  std::string port_name_;
  std::vector<std::string> numbers_;
  std::uint8_t sequence_ = 0;
};

}  // namespace termmanager
