/*
 * Drives a request through files and window messages: the lines go into the slot's T file, the
 * slot number is posted to the back-office window, a notice ends the wait and the reply comes from
 * the slot's R file. The fixture plays the back office with a message window and a temporary
 * folder, and a manual clock makes long waits cost no real time. Tests use Exchange for the whole
 * path, or Send, WaitForReply and ReadReply in turn to change something between the steps. Where a
 * running wait is needed, it sits on a second thread.
 */
#include "shared/slot_exchange.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/files.h"
#include "testsupport/temp_folder.h"

namespace shared {
namespace {

using namespace std::chrono_literals;

class SlotExchangeTest : public ::testing::Test {
 protected:
  SlotExchangeTest() {
    // Must come before the window is created, so that its messages go through the test's own
    // folder.
    env_.MessagesIn(temp_.path());
    fs::create_directories(txt_);
    back_office_ = platform::MessageWindow::Create();
  }

  std::unique_ptr<SlotExchange> Make(int slot, ReplyNotice notice, std::uint64_t wparam = 0) {
    // The exchange gets a pointer to the fixture's clock, so advancing clock_ moves its waits, and
    // it must not outlive the fixture.
    auto exchange = std::make_unique<SlotExchange>(txt_, SlotExchangeOptions{slot, notice, wparam, &clock_});
    exchange->SetBackOffice(back_office_->handle());
    return exchange;
  }
  void Put(std::string_view name, const std::string& bytes) {
    // A failed ASSERT here leaves only Put; the test that called it runs on, already marked as
    // failed.
    ASSERT_TRUE(platform::WriteFileAtomic(txt_ / name, bytes));
  }
  // Sets a file's time an hour back: written before any request of the test.
  void Age(std::string_view name) { fs::last_write_time(txt_ / name, fs::file_time_type::clock::now() - 1h); }

  // The order of the members matters: txt_ is built from temp_, and destruction in reverse order
  // closes the window before the folder goes.
  testsupport::TempFolder temp_{"slot_exchange"};
  testsupport::ScopedEnv env_;
  const fs::path txt_ = temp_.path() / "TXT";
  platform::ManualClock clock_;
  std::unique_ptr<platform::MessageWindow> back_office_;
};

TEST_F(SlotExchangeTest, SlotThreeWritesT3PostsThreeAndReadsOnlyR3) {
  auto exchange = Make(3, ReplyNotice::kOwnSlot);
  // A decoy: reading slot 1's reply instead of slot 3's would show up in the lines compared at the
  // end.
  Put("R1.TXT", "KT   wrong slot\r\n");
  // The back office: answers what it is told about, on its own thread.
  auto office = std::async(std::launch::async, [&] {
    // Five seconds of real time at most; without a message the empty one returned fails the
    // comparison below.
    const auto message = back_office_->Receive(5s);
    if (!message) return platform::WindowMessage{};
    // The reply file has to be complete before the notice, because the notice lets Exchange go on
    // to read it.
    Put("R3.TXT", "KT   007\r\nok\r\n");
    exchange->OnBackOfficeMessage(message->lparam);
    return *message;
  });
  // The 20 s are on the manual clock, which this test never advances, so only the notice can end
  // the wait.
  const SlotReply reply = exchange->Exchange({TerminalRequestHeader("KT", 7), "A01"}, 20s);
  EXPECT_EQ(office.get(), (platform::WindowMessage{WM_BACKOFFICE, 0, 3}));
  EXPECT_EQ(platform::ReadWholeFile(txt_ / "T3.TXT"), "KT   007\r\nA01\r\n");
  EXPECT_FALSE(fs::exists(txt_ / "T1.TXT"));
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply.wait.notified);
  EXPECT_EQ(reply.wait.waited, 0s);  // the notice ends the wait, not the clock
  EXPECT_EQ(reply.lines, (std::vector<std::string>{"KT   007", "ok"}));
}

TEST_F(SlotExchangeTest, EachProgramsRuleForTheReplyNotice) {
  const std::int64_t lparams[] = {0, 1, 3, BO_LOGIN, BO_DOWNLOAD_DATA, BO_SHOW, BO_CLOSING, 1234567};
  const struct {
    ReplyNotice rule;
    std::vector<bool> counts;  // per lparam above, for slot 3
  } cases[] = {
      {ReplyNotice::kAnyMessage, {true, true, true, true, true, true, true, true}},
      {ReplyNotice::kAnyButOwnerCodes, {true, true, true, true, false, false, false, true}},
      {ReplyNotice::kOwnSlot, {false, false, true, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < std::size(lparams); ++i) {
      // For slot 3, kOwnSlot accepts lparam 3 alone, while kAnyButOwnerCodes refuses just the
      // three BO_ codes and still accepts 0, 1 and 1234567.
      EXPECT_EQ(CountsAsReply(c.rule, 3, lparams[i]), c.counts[i])
          << static_cast<int>(c.rule) << " " << lparams[i];
    }
  }
  // A notice that does not count leaves the wait running.
  auto exchange = Make(3, ReplyNotice::kOwnSlot);
  EXPECT_FALSE(exchange->OnBackOfficeMessage(1));
  EXPECT_TRUE(exchange->OnBackOfficeMessage(3));
}

TEST_F(SlotExchangeTest, WithoutNoticeTheWaitRunsToItsLimitInVirtualTime) {
  auto exchange = Make(1, ReplyNotice::kAnyMessage);
  ASSERT_TRUE(exchange->Send({"DC   PDA01"}));
  auto wait = std::async(std::launch::async, [&] { return exchange->WaitForReply(150s); });
  // The wait must be asleep before the clock moves. Were the clock advanced earlier, the wait
  // would count its 150 s from the later time and the steps below would not reach its end.
  clock_.AwaitSleepers(1);
  clock_.Advance(149s);
  // At 149 s of 150 the wait must still be running; these 20 ms are real time, given to a wait
  // that ends too early to show itself.
  EXPECT_EQ(wait.wait_for(20ms), std::future_status::timeout);
  clock_.Advance(1s);
  const ReplyWait result = wait.get();
  EXPECT_FALSE(result.notified);
  EXPECT_EQ(result.waited, 150s);
}

TEST_F(SlotExchangeTest, AnEarlierNoticeDoesNotAnswerTheNextRequest) {
  auto exchange = Make(1, ReplyNotice::kAnyMessage);
  // Comes before Send, so it belongs to no open request. If it were kept, the wait would end at
  // once and an old reply could be taken for the new one.
  exchange->OnBackOfficeMessage(1);
  ASSERT_TRUE(exchange->Send({"DC   PDA01"}));
  auto wait = std::async(std::launch::async, [&] { return exchange->WaitForReply(3s); });
  clock_.AwaitSleepers(1);
  clock_.Advance(3s);
  EXPECT_FALSE(wait.get().notified);
}

TEST_F(SlotExchangeTest, StaleReplyIsRefusedOnlyWithoutNoticeAndWhenTheCallerAsks) {
  auto exchange = Make(1, ReplyNotice::kAnyMessage);
  Put("R1.TXT", "DC   PDA01\r\nEARLIER\r\n");
  // Done before Send, so R1.TXT is about an hour older than the request written to T1.TXT.
  Age("R1.TXT");
  ASSERT_TRUE(exchange->Send({"DC   PDA01"}));
  // ReadReply takes the result of the wait as an argument, so a timeout can be built by hand
  // without running the clock.
  const ReplyWait timed_out{false, 3s};
  EXPECT_EQ(exchange->ReadReply(timed_out, Freshness::kNewerWithoutNotice).status,
            ExchangeStatus::kNotAnswered);
  EXPECT_EQ(exchange->ReadReply(timed_out, Freshness::kAny).lines.at(1), "EARLIER");
  // With a notice the age of the file is not held against it: the same old reply is accepted.
  EXPECT_TRUE(exchange->ReadReply({true, 1s}, Freshness::kNewerWithoutNotice).ok());

  // A reply with the request's own time stamp may be the earlier one: a link to T1.TXT has it always.
  fs::remove(txt_ / "R1.TXT");
  // The link's time is read through to T1.TXT, so both times are equal, and equal does not count
  // as newer.
  fs::create_symlink("T1.TXT", txt_ / "R1.TXT");
  EXPECT_EQ(exchange->ReadReply(timed_out, Freshness::kNewerWithoutNotice).status,
            ExchangeStatus::kNotAnswered);
}

TEST_F(SlotExchangeTest, FilesAreFoundInAnyCaseAndTheReplyAgainWhenItsNameChanges) {
  auto exchange = Make(1, ReplyNotice::kAnyMessage);
  Put("t1.txt", "old\r\n");
  Put("r1.txt", "DC   PDA01\r\nFIRST\r\n");
  ASSERT_TRUE(exchange->Send({"DC   PDA01"}));
  // The existing t1.txt is reused under its own spelling; a second file T1.TXT would leave the old
  // request lying beside the new one.
  EXPECT_EQ(platform::ReadWholeFile(txt_ / "t1.txt"), "DC   PDA01\r\n");
  EXPECT_FALSE(fs::exists(txt_ / "T1.TXT"));
  EXPECT_EQ(exchange->ReadReply({true, 0s}).lines.at(1), "FIRST");
  // The next reply comes under another spelling of the name: the one kept fails, the new one is found.
  fs::remove(txt_ / "r1.txt");
  Put("R1.TXT", "DC   PDA01\r\nSECOND\r\n");
  EXPECT_EQ(exchange->ReadReply({true, 0s}).lines.at(1), "SECOND");
  EXPECT_EQ(exchange->ReplyPath(), txt_ / "R1.TXT");
  // Without a notice, the check that the reply is newer than the request looks the name up again as well.
  ASSERT_TRUE(exchange->Send({"DC   PDA01"}));
  fs::remove(txt_ / "R1.TXT");
  Put("r1.Txt", "DC   PDA01\r\nTHIRD\r\n");
  fs::last_write_time(txt_ / "r1.Txt", fs::file_time_type::clock::now() + 1h);  // after the request
  const SlotReply late = exchange->ReadReply({false, 3s}, Freshness::kNewerWithoutNotice);
  ASSERT_EQ(late.status, ExchangeStatus::kOk);
  EXPECT_EQ(late.lines.at(1), "THIRD");
}

TEST_F(SlotExchangeTest, FailuresOfTheFiles) {
  // A folder with the request file's name makes the write fail.
  auto exchange = Make(2, ReplyNotice::kOwnSlot);
  // T2.TXT cannot be written: nothing is posted.
  fs::create_directories(txt_ / "T2.TXT");
  EXPECT_EQ(exchange->Exchange({"KT   001"}, 1s).status, ExchangeStatus::kCannotWrite);
  EXPECT_FALSE(back_office_->TryReceive());
  fs::remove(txt_ / "T2.TXT");

  ASSERT_TRUE(exchange->Send({"KT   001"}));
  EXPECT_EQ(exchange->ReadReply({true, 0s}).status, ExchangeStatus::kCannotRead);  // no R2.TXT
  // One byte over the limit: the file is refused as a whole, not cut to size.
  Put("R2.TXT", std::string(kMaxExchangeFileBytes + 1, 'x'));
  EXPECT_EQ(exchange->ReadReply({true, 0s}).status, ExchangeStatus::kCannotRead);

  // A slot outside 1..8 never writes.
  EXPECT_FALSE(Make(9, ReplyNotice::kOwnSlot)->Send({"KT   001"}));
  EXPECT_FALSE(fs::exists(txt_ / "T9.TXT"));
}

TEST_F(SlotExchangeTest, StopEndsTheWaitAndEveryLaterOne) {
  auto exchange = Make(1, ReplyNotice::kAnyMessage);
  auto wait = std::async(std::launch::async, [&] { return exchange->WaitForReply(150s); });
  clock_.AwaitSleepers(1);
  exchange->Stop();
  EXPECT_FALSE(wait.get().notified);
  // Nobody advances the clock here, so this returns only because the stop is remembered.
  EXPECT_EQ(exchange->WaitForReply(150s).waited, 0s);
}

TEST_F(SlotExchangeTest, HelpersPostTheDeviceProgramsCodes) {
  EXPECT_TRUE(PostHello(back_office_->handle(), 4242));
  EXPECT_TRUE(PostHello(back_office_->handle(), 4242, 4242));  // bridge and terminal managers
  EXPECT_TRUE(PostSlot(back_office_->handle(), 1, 1));         // the bridge's BO_SLOT
  EXPECT_TRUE(PostLogin(back_office_->handle()));
  EXPECT_TRUE(PostDownloadData(back_office_->handle(), 11));
  EXPECT_FALSE(PostSlot(back_office_->handle(), 9));
  EXPECT_FALSE(PostLogin(0));
  // The fields are message, wParam, lParam. PostHello's optional third argument lands in wParam, 0
  // by default, and PostDownloadData puts its 11 there with the code in lParam.
  const platform::WindowMessage expected[] = {{WM_BACKOFFICE, 0, 4242},
                                              {WM_BACKOFFICE, 4242, 4242},
                                              {WM_BACKOFFICE, 1, 1},
                                              {WM_BACKOFFICE, 0, BO_LOGIN},
                                              {WM_BACKOFFICE, 11, BO_DOWNLOAD_DATA}};
  for (const auto& message : expected) EXPECT_EQ(back_office_->TryReceive(), message);
  // The two refused calls, slot 9 and window 0, must have posted nothing.
  EXPECT_FALSE(back_office_->TryReceive());
}

}  // namespace
}  // namespace shared
