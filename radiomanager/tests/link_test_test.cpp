/*
 * Runs the link test against scripted terminals on a manual clock and checks which numbered
 * packets go out, how echoes and losses are counted and when the run ends. Echoes go from the fake
 * radio to OnEcho inside the send, and the end arrives through the message callback, which wakes
 * RunToEnd. The last case steps the clock by hand to stop a run midway.
 */
#include "radiomanager/core/link_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radiomanager/tests/fake_radio.h"

namespace radiomanager {
namespace {

using std::chrono::milliseconds;
using testing::FakeRadio;

class LinkTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetAutoAdvance(true);
    radio_.station_channel = {{1, 3}};
    radio_.deliver = [this](const Packet& p) { test_.OnEcho(p); };
    for (std::uint8_t id : {7, 8}) {
      testing::FakeTerminal t;
      t.id = id;
      t.channel = 3;
      radio_.terminals.push_back(t);
    }
    test_.Start();
  }

  // Good for one run per fixture, since ended_ is not reset and a second call would return at
  // once. A failed ASSERT here leaves only this helper, not the calling test.
  void RunToEnd(std::vector<TestTerminal> chosen, int total, int losses) {
    start_ = clock_.Now();
    ASSERT_TRUE(test_.Begin(1, chosen, total, losses));
    std::unique_lock lock(mutex_);
    // The predicate covers a run that ended before the wait began, when the notification has
    // already gone.
    ended_cv_.wait(lock, [this] { return ended_; });
  }
  // The numbers of the test packets sent to `terminal`.
  std::vector<int> Numbers(int terminal) {
    std::vector<int> out;
    for (auto& r : radio_.Sent('\\')) {
      // The number goes out low byte first: bytes 1 and 2 give 513.
      if (r.terminal == terminal) out.push_back(r.bytes[1] | (r.bytes[2] << 8));
    }
    return out;
  }

  platform::ManualClock clock_;
  FakeRadio radio_{clock_};
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> rows_;
  // Declared after the mutex, the condition variable and the rows, so it is destroyed before them
  // and its callback does not outlive what it uses.
  LinkTest test_{radio_, clock_, [this](std::uint32_t m, std::int64_t w, std::int64_t l) {
                   std::lock_guard lock(mutex_);
                   if (m == kLinkTestRow) rows_.emplace_back(w, l);
                   if (m == kLinkTestEnded) {
                     ended_at_ = clock_.Now();
                     ended_ = true;
                     ended_cv_.notify_all();
                   }
                 }};
  platform::Clock::TimePoint start_;
  platform::Clock::TimePoint ended_at_;
};

TEST_F(LinkTestTest, AnsweringTerminalGetsElevenPacketsForATotalOfTen) {
  RunToEnd({{7, 4}}, 10, 5);
  std::vector<int> expected(11);
  for (int i = 0; i < 11; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(Numbers(7), expected);
  const TestRecord r = test_.Record(0);
  EXPECT_EQ(r.sent_number, 11);
  EXPECT_EQ(r.sent_total, 11);
  // Packet 11 goes out but adds nothing to the received count, and it is no loss either, so the
  // rate stays at zero.
  EXPECT_EQ(r.received_total, 10);
  EXPECT_EQ(r.echoed_number, 10);
  EXPECT_EQ(r.losses, 0);
  EXPECT_EQ(LossRate(r), "0.00");
  EXPECT_EQ(rows_.front(), std::make_pair(std::int64_t{0}, std::int64_t{4}));
  EXPECT_THAT(radio_.Calls(), ::testing::ElementsAre("SetRetryTimes 1", "StopBeacon"));
}

TEST_F(LinkTestTest, SilentTerminalIsDoneAfterFiveLossesOfFourSendsEach) {
  radio_.Terminal(7).echoes = false;
  RunToEnd({{7, 0}}, 1000, 5);
  const auto numbers = Numbers(7);
  // Five lost packets of four sends make 20, and packet 6 goes out once before the run ends.
  EXPECT_EQ(numbers.size(), 21u);
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 1), 4);
  EXPECT_EQ(numbers.back(), 6);
  const TestRecord r = test_.Record(0);
  EXPECT_EQ(r.sent_number, 6);
  EXPECT_EQ(r.losses, 5);
  // Five losses over six packet numbers, 5 / 6; the repeated sends do not enter the rate.
  EXPECT_EQ(LossRate(r), "83.33");
  // 20 waits of 100 ms, then 200 ms before the end message.
  EXPECT_EQ(ended_at_ - start_, milliseconds(20 * 100 + 200));
}

TEST_F(LinkTestTest, SecondTerminalStartsAtOnceAfterTheFirst) {
  radio_.Terminal(8).echoes = false;
  RunToEnd({{7, 0}, {8, 1}}, 3, 2);
  EXPECT_EQ(Numbers(7), (std::vector<int>{1, 2, 3, 4}));
  const auto second = Numbers(8);
  // Two losses of four sends, then packet 3 once: 2 * 4 + 1.
  ASSERT_EQ(second.size(), 9u);
  EXPECT_EQ(second.front(), 1) << "no packet 0";
  const auto sent = radio_.Sent('\\');
  // Index 3 is the fourth and last packet to terminal 7, index 4 the first to terminal 8.
  EXPECT_EQ(sent[4].at, sent[3].at) << "the first cycle of the next terminal does not wait";
  const TestRecord r = test_.Record(1);
  EXPECT_EQ(r.losses, 2);
  EXPECT_EQ(r.received_total, 0);
  EXPECT_EQ(r.sent_number, 3);
  EXPECT_EQ(test_.Record(0).received_total, 3);
}

TEST_F(LinkTestTest, EchoesFromOtherTerminalsDoNotCount) {
  radio_.Terminal(7).echoes = false;
  radio_.on_send = [this](const testing::SentRecord& r) {
    // Both echoes carry the right packet number; the first has the wrong terminal and the second
    // the wrong station, so each must be turned down on that alone.
    test_.OnEcho(Packet{1, 8, {']', r.bytes[1], r.bytes[2]}});
    test_.OnEcho(Packet{2, 7, {']', r.bytes[1], r.bytes[2]}});
  };
  RunToEnd({{7, 0}}, 10, 1);
  EXPECT_EQ(test_.Record(0).received_total, 0);
  EXPECT_EQ(test_.Record(0).losses, 1);
}

TEST_F(LinkTestTest, StopAndClearCounts) {
  radio_.Terminal(7).echoes = false;
  // Without auto-advance the run cannot get through its 100 ms waits by itself, so it is still
  // going when StopTest is called.
  clock_.SetAutoAdvance(false);
  ASSERT_TRUE(test_.Begin(1, {{7, 0}}, 1000, 5));
  clock_.AwaitSleepers(1);
  clock_.Advance(milliseconds(100));
  clock_.AwaitSleepers(1);
  test_.StopTest();
  EXPECT_FALSE(test_.Testing());
  EXPECT_GE(test_.Record(0).sent_total, 1);
  // Clearing zeroes the counts but keeps the terminal chosen.
  EXPECT_EQ(test_.ClearCounts(), std::vector<int>{0});
  EXPECT_EQ(test_.Record(0).sent_total, 0);
  EXPECT_TRUE(test_.Record(0).chosen);
  EXPECT_FALSE(test_.Begin(1, {}, 10, 5));
  test_.Restore();
  EXPECT_EQ(radio_.Calls().back(), "StartBeacon");
}

}  // namespace
}  // namespace radiomanager
