/*
 * Measures radio links: one worker thread sends a numbered packet to the record under test, waits
 * for its echo, and moves to the next chosen record when that one is done. Begin fills the records
 * and raises started_ and echo_, Thread runs the send cycles, and OnEcho books answers into the
 * same records. mutex_ guards records and flags; changed_ wakes the thread for a start, a stop, an
 * echo or a quit. Shutdown is final, since quit_ is never cleared.
 */
#include "radiomanager/core/link_test.h"

#include <cstdio>

namespace radiomanager {

namespace {

constexpr int kRetryTimesTesting = 1;
constexpr int kRetryTimesIdle = 5;
// The command byte and the two-byte packet number, the bytes OnEcho indexes.
constexpr std::size_t kEchoBytes = 3;

}  // namespace

std::string LossRate(const TestRecord& record) {
  char text[32];
  // 3 losses in 40 sent numbers give "7.50"; the zero case avoids a division by zero.
  const double rate = record.sent_number == 0 ? 0.0 : record.losses * 100.0 / record.sent_number;
  std::snprintf(text, sizeof text, "%.2f", rate);
  return text;
}

LinkTest::LinkTest(RadioDevice& device, platform::Clock& clock, Post post, std::size_t records)
    : device_(device), clock_(clock), post_(std::move(post)), records_(records) {}

LinkTest::~LinkTest() {
  Shutdown();
}

void LinkTest::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Thread(); });
}

void LinkTest::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    changed_.notify_all();
  }
  // Joined outside the lock, because the thread must take mutex_ again to leave its wait.
  if (thread_.joinable()) thread_.join();
}

bool LinkTest::Begin(std::uint8_t station, const std::vector<TestTerminal>& chosen, int test_total,
                     int loss_limit) {
  if (chosen.empty()) return false;
  {
    std::lock_guard lock(mutex_);
    // Drops the earlier choice but not the counters: totals carry over into this test unless
    // ClearCounts has run.
    for (TestRecord& r : records_) r.chosen = false;
    for (std::size_t i = 0; i < chosen.size() && i < records_.size(); ++i) {
      records_[i].terminal = chosen[i].terminal;
      records_[i].station = station;
      records_[i].chosen = true;
      records_[i].row = chosen[i].row;
    }
    test_total_ = test_total;
    loss_limit_ = loss_limit;
    current_ = 0;
    current_done_ = false;
    misses_ = 0;
  }
  // The device is set up before started_ is raised, so the first test packet already goes out with
  // these settings.
  device_.SetRetryTimes(kRetryTimesTesting);
  device_.StopBeacon();
  std::lock_guard lock(mutex_);
  // The first cycle sends at once.
  started_ = true;
  echo_ = true;
  changed_.notify_all();
  return true;
}

void LinkTest::StopTest() {
  std::lock_guard lock(mutex_);
  // Ends a running echo wait at once; the thread then finds started_ false and sends nothing more.
  echo_ = true;
  started_ = false;
  changed_.notify_all();
}

void LinkTest::Restore() {
  device_.SetRetryTimes(kRetryTimesIdle);
  device_.StartBeacon();
}

bool LinkTest::Testing() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::vector<int> LinkTest::ClearCounts() {
  std::lock_guard lock(mutex_);
  std::vector<int> chosen;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    TestRecord& r = records_[i];
    r.sent_number = r.echoed_number = r.sent_total = r.received_total = r.losses = 0;
    if (r.chosen) chosen.push_back(static_cast<int>(i));
  }
  return chosen;
}

std::vector<TestRecord> LinkTest::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

TestRecord LinkTest::Record(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < records_.size() ? records_[index] : TestRecord{};
}

void LinkTest::OnEcho(const Packet& packet) {
  if (packet.bytes.size() < kEchoBytes) return;
  std::lock_guard lock(mutex_);
  if (!started_ || current_ >= records_.size()) return;
  TestRecord& r = records_[current_];
  // Only the terminal under test counts: a late echo of the one before never passes for its successor's.
  if (!r.chosen || current_done_ || packet.terminal_id != r.terminal || packet.base_id != r.station) return;
  // Low byte first, as Thread sends it: 0x2C 0x01 is 300.
  r.echoed_number = static_cast<std::uint16_t>(packet.bytes[1] | (packet.bytes[2] << 8));
  ++r.received_total;
  echo_ = true;
  changed_.notify_all();
}

// The caller holds mutex_. `from` itself is included, and `index` stays untouched when none is
// left.
bool LinkTest::NextChosen(std::size_t from, std::size_t& index) const {
  for (std::size_t i = from; i < records_.size(); ++i) {
    if (records_[i].chosen) {
      index = i;
      return true;
    }
  }
  return false;
}

void LinkTest::Thread() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || started_; });
    if (quit_) return;
    const bool echo = clock_.WaitFor(lock, changed_, kEchoWait, [this] { return quit_ || echo_; }) && echo_;
    if (quit_) return;
    echo_ = false;
    if (!started_) continue;
    std::size_t index = current_;
    if (!NextChosen(current_, index)) {
      started_ = false;
      continue;
    }
    current_ = index;
    TestRecord& r = records_[index];
    bool done = false;
    // A timeout leaves misses_ at 1, 2 or 3 and the same number goes out again. The fourth sets it
    // back to 0 and books one loss, so the next packet takes a new number.
    if (!echo) {
      if (++misses_ >= kMissesPerLoss) {
        misses_ = 0;
        ++r.losses;
        done = r.losses >= loss_limit_;
      }
    } else {
      misses_ = 0;
    }
    if (r.received_total >= test_total_) done = true;
    if (misses_ == 0) {
      ++r.sent_total;
      ++r.sent_number;
    }
    const std::vector<std::uint8_t> packet = {'\\', static_cast<std::uint8_t>(r.sent_number & 0xFF),
                                              static_cast<std::uint8_t>(r.sent_number >> 8)};
    // The packet that finishes a terminal still goes out, but its echo no longer counts.
    current_done_ = done;
    // Copied under the lock, since Begin may rewrite the record while the send runs unlocked.
    const std::uint8_t terminal = r.terminal;
    const std::uint8_t station = r.station;
    const int row = r.row;
    // mutex_ is not recursive: a post handler that reads Record, or an echo arriving during the
    // send, needs it free.
    lock.unlock();
    device_.SendData(terminal, packet, station);
    if (post_) post_(kLinkTestRow, static_cast<std::int64_t>(index), row);
    lock.lock();
    if (!done) continue;
    std::size_t next = 0;
    if (NextChosen(index + 1, next)) {
      // The next terminal's first cycle sends at once, as a start does.
      current_ = next;
      current_done_ = false;
      misses_ = 0;
      echo_ = true;
      continue;
    }
    started_ = false;
    // Only quit_ cuts the pauses short. A Begin during them is picked up afterwards, and the end
    // message is posted even on a quit.
    clock_.WaitFor(lock, changed_, kTestEndPause, [this] { return quit_; });
    lock.unlock();
    if (post_) post_(kLinkTestEnded, 0, 0);
    lock.lock();
    clock_.WaitFor(lock, changed_, kTestEndPause, [this] { return quit_; });
  }
}

}  // namespace radiomanager
