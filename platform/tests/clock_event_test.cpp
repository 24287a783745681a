/*
 * Checks an Event's two reset modes and time-outs, and sleeping on both a ManualClock and the real
 * one. In the virtual-time tests a second thread blocks, AwaitSleepers(1) holds the test until
 * that thread is waiting, and then the test moves the clock or sets the event. Moving the time
 * earlier could happen before the wait has taken its starting time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/event.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(EventTest, AutoResetReleasesOneWaitManualResetStaysSet) {
  const struct {
    Event::Mode mode;
    bool set_after_wait;
  } cases[] = {{Event::Mode::kAutoReset, false}, {Event::Mode::kManualReset, true}};
  for (const auto& c : cases) {
    Event event(c.mode);
    EXPECT_FALSE(event.Wait(0ms));
    event.Set();
    EXPECT_TRUE(event.Wait(0ms));
    // The successful wait above has used up an auto-reset event, so just the manual-reset one
    // still reads as set.
    EXPECT_EQ(event.IsSet(), c.set_after_wait);
    EXPECT_EQ(event.Wait(0ms), c.set_after_wait);
    event.Reset();
    EXPECT_FALSE(event.Wait(1ms));
  }
}

TEST(EventTest, WaitWakesWhenSetFromAnotherThread) {
  Event event;
  std::thread setter([&] { event.Set(); });
  EXPECT_TRUE(event.Wait(std::chrono::hours(1)));
  setter.join();
}

TEST(EventTest, TimeOutRunsInVirtualTime) {
  ManualClock clock;
  Event event(Event::Mode::kAutoReset, false, clock);
  bool result = true;
  std::thread waiter([&] { result = event.Wait(30s); });
  clock.AwaitSleepers(1);
  // 29 s leaves the 30 s wait one second short; the next step lands exactly on the deadline, which
  // counts as timed out.
  clock.Advance(29s);
  clock.Advance(1s);
  waiter.join();
  EXPECT_FALSE(result);

  std::thread second([&] { result = event.Wait(30s); });
  clock.AwaitSleepers(1);
  event.Set();
  second.join();
  EXPECT_TRUE(result);
}

TEST(ManualClockTest, SleepersWakeWhenTheTimeIsReached) {
  ManualClock clock;
  const auto start = clock.Now();
  std::thread sleeper([&] { clock.SleepFor(10s); });
  clock.AwaitSleepers(1);
  clock.Advance(10s);
  sleeper.join();
  EXPECT_EQ(clock.Now() - start, 10s);
}

TEST(ManualClockTest, AutoAdvanceMovesTheTimeAtOnce) {
  ManualClock clock;
  clock.SetAutoAdvance(true);
  const auto start = clock.Now();
  clock.SleepFor(std::chrono::hours(2));
  clock.SleepFor(0s);
  EXPECT_EQ(clock.Now() - start, std::chrono::hours(2));
}

TEST(RealClockTest, SleepsAndHugeTimeOutsDoNotOverflow) {
  const auto start = RealClock().Now();
  RealClock().SleepFor(1ms);
  EXPECT_GE(RealClock().Now() - start, 1ms);
  Event event(Event::Mode::kAutoReset, true);
  // The event starts set, so this returns at once, even though now plus the largest duration would
  // not fit in the time type.
  EXPECT_TRUE(event.Wait(Clock::Duration::max()));
}

}  // namespace
}  // namespace platform
