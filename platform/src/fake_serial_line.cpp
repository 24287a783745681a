/*
 * Simulates a serial port from a script of timed bytes. Arrivals, canned replies and write
 * handlers feed one input queue ordered by due time, and the reads take from its front whatever
 * the clock says has arrived. Writes and DTR changes are recorded with their times for later
 * inspection. One mutex guards all of this; methods ending in Locked expect it to be held, and a
 * change to the schedule wakes the waiting reader.
 */
#include "platform/fake_serial_line.h"

#include <algorithm>

namespace platform {

void FakeSerialLine::Arrive(const Bytes& bytes, Clock::Duration after) {
  std::lock_guard lock(mutex_);
  auto at = clock_.Now() + after;
  // Never due before the last byte already queued, so calls keep their order: with a byte due at
  // 50 ms, one given 10 ms from time zero also arrives at 50 ms. ArriveAt and the replies skip
  // this step and may land in between.
  if (!input_.empty()) at = std::max(at, input_.back().at);
  ScheduleLocked(at, bytes);
}

void FakeSerialLine::Arrive(std::string_view bytes, Clock::Duration after) {
  Arrive(Bytes(bytes.begin(), bytes.end()), after);
}

void FakeSerialLine::ArriveAt(Clock::TimePoint at, const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  ScheduleLocked(at, bytes);
}

void FakeSerialLine::ReplyTo(const Bytes& request, const Bytes& reply, Clock::Duration delay,
                             bool every_time) {
  std::lock_guard lock(mutex_);
  rules_.push_back({request, reply, delay, every_time});
}

void FakeSerialLine::OnWrite(std::function<void(std::span<const std::uint8_t>)> handler) {
  std::lock_guard lock(mutex_);
  on_write_ = std::move(handler);
}

void FakeSerialLine::FailWrites(bool on) {
  std::lock_guard lock(mutex_);
  fail_writes_ = on;
}

std::vector<FakeSerialLine::Written> FakeSerialLine::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

FakeSerialLine::Bytes FakeSerialLine::written() const {
  std::lock_guard lock(mutex_);
  Bytes all;
  for (const auto& w : writes_) all.insert(all.end(), w.bytes.begin(), w.bytes.end());
  return all;
}

void FakeSerialLine::ClearWritten() {
  std::lock_guard lock(mutex_);
  writes_.clear();
}

bool FakeSerialLine::dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

std::vector<FakeSerialLine::DtrChange> FakeSerialLine::dtr_changes() const {
  std::lock_guard lock(mutex_);
  return dtr_changes_;
}

int FakeSerialLine::input_purges() const {
  std::lock_guard lock(mutex_);
  return input_purges_;
}

std::size_t FakeSerialLine::BytesToCome() const {
  std::lock_guard lock(mutex_);
  return input_.size() - ArrivedLocked();
}

std::size_t FakeSerialLine::BytesWaiting() {
  std::lock_guard lock(mutex_);
  return ArrivedLocked();
}

std::size_t FakeSerialLine::Read(std::span<std::uint8_t> out, Clock::Duration timeout) {
  std::unique_lock lock(mutex_);
  // Fixed once, so the timeout covers the whole read and does not restart with each byte. On
  // expiry the caller gets the bytes that came in time, possibly none.
  const auto deadline = clock_.DeadlineAfter(timeout);
  std::size_t got = 0;
  while (got < out.size()) {
    got += TakeLocked(out.subspan(got), deadline);
    if (got == out.size() || !WaitForByteLocked(lock, deadline)) break;
  }
  return got;
}

std::size_t FakeSerialLine::ReadSome(std::span<std::uint8_t> out, Clock::Duration timeout) {
  std::unique_lock lock(mutex_);
  const auto start = clock_.Now();
  const auto deadline = clock_.DeadlineAfter(timeout);
  if (out.empty() || !WaitForByteLocked(lock, deadline)) return 0;
  // The read ends when its first byte arrives (or at once, when bytes were waiting): it takes what had
  // arrived by then, however late the reading thread got to it.
  const auto ends = std::max(start, input_.front().at);
  // With two bytes due at 10 ms and one at 12 ms, a reader that started at 0 and wakes at 20 ms
  // still gets just two.
  return TakeLocked(out, ends);
}

bool FakeSerialLine::Write(std::span<const std::uint8_t> bytes) {
  std::function<void(std::span<const std::uint8_t>)> handler;
  {
    std::lock_guard lock(mutex_);
    if (fail_writes_) return false;
    const auto now = clock_.Now();
    writes_.push_back({now, Bytes(bytes.begin(), bytes.end())});
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      // The whole write must equal the request: one sent in two writes matches no rule. The first
      // matching rule wins.
      if (!std::equal(it->request.begin(), it->request.end(), bytes.begin(), bytes.end())) continue;
      ScheduleLocked(now + it->delay, it->reply);
      // Erasing invalidates the iterator, which is why the loop must end right after it.
      if (!it->every_time) rules_.erase(it);
      break;
    }
    // Copied here and called after the lock is released, so that the handler may call Arrive or
    // other methods of this object without deadlocking.
    handler = on_write_;
  }
  if (handler) handler(bytes);
  return true;
}

void FakeSerialLine::Purge() {
  PurgeInput();
}

void FakeSerialLine::PurgeInput() {
  std::lock_guard lock(mutex_);
  // Drops just the bytes that have arrived; those due later stay scheduled.
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(ArrivedLocked()));
  ++input_purges_;
}

void FakeSerialLine::SetDtr(bool on) {
  std::lock_guard lock(mutex_);
  dtr_ = on;
  dtr_changes_.push_back({clock_.Now(), on});
}

void FakeSerialLine::StopReads() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

void FakeSerialLine::ScheduleLocked(Clock::TimePoint at, std::span<const std::uint8_t> bytes) {
  // upper_bound puts new bytes behind those due at the same time, so equal times keep the order of
  // the calls. The queue must stay sorted, since the arrival count is a binary search.
  const auto pos = std::upper_bound(input_.begin(), input_.end(), at,
                                    [](Clock::TimePoint t, const Arrival& a) { return t < a.at; });
  std::vector<Arrival> arrivals;
  for (const std::uint8_t b : bytes) arrivals.push_back({at, b});
  input_.insert(pos, arrivals.begin(), arrivals.end());
  // A waiting reader compares this counter with the value it saved, to notice that its wake-up
  // time may be out of date.
  ++schedule_changes_;
  changed_.notify_all();
}

std::size_t FakeSerialLine::ArrivedLocked(Clock::TimePoint by) const {
  // A limit in the future counts only up to now, so bytes not yet due are never handed out.
  const auto until = std::min(by, clock_.Now());
  const auto end = std::upper_bound(input_.begin(), input_.end(), until,
                                    [](Clock::TimePoint t, const Arrival& a) { return t < a.at; });
  return static_cast<std::size_t>(end - input_.begin());
}

std::size_t FakeSerialLine::TakeLocked(std::span<std::uint8_t> out, Clock::TimePoint by) {
  const std::size_t n = std::min(out.size(), ArrivedLocked(by));
  for (std::size_t i = 0; i < n; ++i) out[i] = input_[i].byte;
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool FakeSerialLine::WaitForByteLocked(std::unique_lock<std::mutex>& lock, Clock::TimePoint deadline) {
  for (;;) {
    // Judged by the times of the script, not by when this thread wakes: a byte due after the deadline
    // does not end the wait even when the clock has run past both.
    if (ArrivedLocked(deadline) > 0) return true;
    // Tested after the arrival check, so bytes that came in time are still delivered once reads
    // are stopped or the deadline has passed.
    if (stopped_ || clock_.Now() >= deadline) return false;
    // Wait for the next arrival (or the deadline); a change of the schedule starts the wait over.
    const auto until = input_.empty() ? deadline : std::min(deadline, input_.front().at);
    // Without this, a byte scheduled earlier than the current front would go unnoticed until the
    // old wake-up time.
    const auto changes = schedule_changes_;
    clock_.WaitUntil(lock, changed_, until,
                     [&] { return stopped_ || schedule_changes_ != changes || ArrivedLocked(deadline) > 0; });
  }
}

}  // namespace platform
