// Test equipment: a serial line whose far end is a script. Bytes arrive at given times of the line's clock,
// replies follow the writes they answer, and everything written is recorded. With a ManualClock a test
// runs a protocol's time-outs, resends and silence gaps in virtual time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace platform {

class FakeSerialLine final : public SerialLine {
 public:
  using Bytes = std::vector<std::uint8_t>;

  struct Written {
    Clock::TimePoint at;
    Bytes bytes;
  };
  struct DtrChange {
    Clock::TimePoint at;
    bool on;
  };

  explicit FakeSerialLine(Clock& clock = RealClock()) : clock_(clock) {}
  FakeSerialLine(const FakeSerialLine&) = delete;
  FakeSerialLine& operator=(const FakeSerialLine&) = delete;

  // --- The far end (the test).

  // `bytes` arrive `after` from now, after everything scheduled before them.
  void Arrive(const Bytes& bytes, Clock::Duration after = {});
  void Arrive(std::string_view bytes, Clock::Duration after = {});
  // `bytes` arrive at `at` (a time of the line's clock); arrivals keep the order of their times.
  void ArriveAt(Clock::TimePoint at, const Bytes& bytes);
  // When one Write carries exactly `request`, `reply` arrives `delay` after the write. Rules are tried in
  // the order they were given; the first that matches answers. A rule answers once unless `every_time`.
  void ReplyTo(const Bytes& request, const Bytes& reply, Clock::Duration delay = {}, bool every_time = false);
  // Called for every write after the reply rules (without the line's lock held, so it may call Arrive).
  void OnWrite(std::function<void(std::span<const std::uint8_t>)> handler);
  // While on, writes fail (and are not recorded), as on a line that is gone.
  void FailWrites(bool on);

  // Everything written, write by write, with the time of each.
  std::vector<Written> writes() const;
  // Everything written, in one piece.
  Bytes written() const;
  // Forgets what was written so far.
  void ClearWritten();
  bool dtr() const;
  std::vector<DtrChange> dtr_changes() const;
  // How many times input was dropped (Purge or PurgeInput).
  int input_purges() const;
  // Bytes scheduled that have not arrived yet.
  std::size_t BytesToCome() const;

  // --- The near end (the code under test).

  std::size_t BytesWaiting() override;
  std::size_t Read(std::span<std::uint8_t> out, Clock::Duration timeout) override;
  std::size_t ReadSome(std::span<std::uint8_t> out, Clock::Duration timeout) override;
  bool Write(std::span<const std::uint8_t> bytes) override;
  void Purge() override;
  void PurgeInput() override;
  void SetDtr(bool on) override;
  void StopReads() override;
  Clock& clock() const override { return clock_; }

 private:
  struct Arrival {
    Clock::TimePoint at;
    std::uint8_t byte;
  };
  struct Rule {
    Bytes request;
    Bytes reply;
    Clock::Duration delay;
    bool every_time;
  };

  void ScheduleLocked(Clock::TimePoint at, std::span<const std::uint8_t> bytes);
  // Bytes that have arrived by `by` (and by now).
  std::size_t ArrivedLocked(Clock::TimePoint by = Clock::TimePoint::max()) const;
  std::size_t TakeLocked(std::span<std::uint8_t> out, Clock::TimePoint by);
  // Waits until a byte has arrived, reads are stopped or `deadline` has come; true when a byte is there.
  bool WaitForByteLocked(std::unique_lock<std::mutex>& lock, Clock::TimePoint deadline);

  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Arrival> input_;  // ordered by time
  std::uint64_t schedule_changes_ = 0;
  std::vector<Rule> rules_;
  std::function<void(std::span<const std::uint8_t>)> on_write_;
  std::vector<Written> writes_;
  std::vector<DtrChange> dtr_changes_;
  bool dtr_ = true;  // raised at open, as the real port does
  bool fail_writes_ = false;
  bool stopped_ = false;
  int input_purges_ = 0;
};

}  // namespace platform
