// LinkTest: the radio link test. One thread, started with the program, sends numbered test packets ('\')
// to one chosen terminal after the other and counts echoes (']') and losses: a packet that goes out four
// times without an echo counts as lost. A terminal is done after the test total of echoes or the loss
// limit; rows reach the page through posted messages only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/radio_device.h"

namespace radiomanager {

// Messages from the test to its page.
enum LinkTestMessage : std::uint32_t {
  kLinkTestRow = 0x402,  // wParam: record index, lParam: list row
  kLinkTestEnded = 0x407,
};

inline constexpr auto kEchoWait = std::chrono::milliseconds(100);
inline constexpr auto kTestEndPause = std::chrono::milliseconds(200);
inline constexpr auto kTestRestorePause = std::chrono::milliseconds(1000);
inline constexpr int kMissesPerLoss = 4;
inline constexpr int kDefaultTestTotal = 1000;
inline constexpr int kDefaultLossLimit = 5;

struct TestRecord {
  std::uint16_t sent_number = 0;
  std::uint16_t echoed_number = 0;
  std::uint16_t sent_total = 0;
  std::uint16_t received_total = 0;
  std::uint16_t losses = 0;
  std::uint8_t terminal = 0;
  std::uint8_t station = 0;
  bool chosen = false;
  int row = -1;
};

// losses x 100 / sent number as "%.2f"; "0.00" while nothing was sent.
std::string LossRate(const TestRecord& record);

struct TestTerminal {
  std::uint8_t terminal = 0;
  int row = -1;
};

class LinkTest {
 public:
  using Post = std::function<void(std::uint32_t message, std::int64_t wparam, std::int64_t lparam)>;

  LinkTest(RadioDevice& device, platform::Clock& clock, Post post, std::size_t records = 200);
  ~LinkTest();  // Shutdown()
  LinkTest(const LinkTest&) = delete;
  LinkTest& operator=(const LinkTest&) = delete;

  // LinkTestThread, started once at program start.
  void Start();
  void Shutdown();

  // "开始测试": the chosen terminals of `station` in tree order take the first records. False when none.
  bool Begin(std::uint8_t station, const std::vector<TestTerminal>& chosen, int test_total, int loss_limit);
  // The end of a test (its 0x407, or "停止测试"): the thread goes back to waiting for a start. The caller
  // restores the library's retry count and beacon kTestRestorePause later (Restore).
  void StopTest();
  void Restore();
  bool Testing() const;
  // "计数清零": every record's counters back to zero; returns the chosen records' indexes to redraw.
  std::vector<int> ClearCounts();

  std::vector<TestRecord> Records() const;
  TestRecord Record(std::size_t index) const;

  // ']' from a packet dispatcher.
  void OnEcho(const Packet& packet);

 private:
  void Thread();
  bool NextChosen(std::size_t from, std::size_t& index) const;

  RadioDevice& device_;
  platform::Clock& clock_;
  Post post_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TestRecord> records_;
  std::size_t current_ = 0;
  int test_total_ = kDefaultTestTotal;
  int loss_limit_ = kDefaultLossLimit;
  bool started_ = false;  // the start event (manual reset)
  bool echo_ = false;     // the echo event (auto-reset)
  int misses_ = 0;
  bool current_done_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace radiomanager
