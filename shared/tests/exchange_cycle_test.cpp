#include "shared/exchange_cycle.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/files.h"
#include "testsupport/temp_folder.h"

namespace shared {
namespace {

using namespace std::chrono_literals;

class ExchangeCycleTest : public ::testing::Test {
 protected:
  ExchangeCycleTest() {
    env_.MessagesIn(temp_.path());
    fs::create_directories(txt_);
    back_office_ = platform::MessageWindow::Create();
  }

  std::unique_ptr<ExchangeCycle> Make(ExchangeRules rules, const fs::path& folder = {}) {
    auto cycle = std::make_unique<ExchangeCycle>(folder.empty() ? txt_ : folder, std::move(rules), &clock_);
    cycle->SetBackOffice(back_office_->handle());
    return cycle;
  }
  void Put(std::string_view name, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteFileAtomic(txt_ / name, bytes));
  }
  // Sets a file's time an hour back: written before any request of the test.
  void Age(std::string_view name) { fs::last_write_time(txt_ / name, fs::file_time_type::clock::now() - 1h); }
  void Drain() {
    while (back_office_->TryReceive()) {
    }
  }
  // Moves the virtual time on to the cycle's deadline and lets the cycle see it.
  std::optional<ExchangeResult> AtDeadline(ExchangeCycle& cycle) {
    if (const auto deadline = cycle.Deadline()) clock_.Advance(*deadline - clock_.Now());
    return cycle.Advance();
  }

  testsupport::TempFolder temp_{"exchange_cycle"};
  testsupport::ScopedEnv env_;
  const fs::path txt_ = temp_.path() / "TXT";
  platform::ManualClock clock_;
  std::unique_ptr<platform::MessageWindow> back_office_;
};

// Each program's rules through the one cycle: the reply notice, a time-out, a stale reply, a missing or
// unreadable reply, a back office that is gone and a request file that cannot be written.
TEST_F(ExchangeCycleTest, EachProgramsRulesThroughTheCycle) {
  using S = ExchangeStatus;
  constexpr auto kOpen = std::nullopt;  // the cycle waits on
  const struct {
    const char* name;
    ExchangeProgram program;
    int slot;
    const char* request_file;
    platform::WindowMessage slot_post;
    std::optional<S> timed_out;   // no notice, no reply, at the deadline
    std::optional<S> stale;       // no notice, an hour-old reply of another request, at the deadline
    std::optional<S> missing;     // the notice, no reply file
    std::optional<S> not_ours;    // the notice, a reply whose line 1 is another request's
    std::optional<S> unreadable;  // the notice, a reply that cannot be read
    std::optional<S> oversized;   // the notice, a reply one byte over the program's limit
  } programs[] = {
      {"gateway",
       ExchangeProgram::kGateway,
       1,
       "T1.TXT",
       {WM_BACKOFFICE, 0, 1},
       S::kNotAnswered,
       S::kNotAnswered,
       S::kCannotRead,
       S::kAnswered,
       S::kCannotRead,
       S::kCannotRead},
      {"radio manager",
       ExchangeProgram::kRadioManager,
       3,
       "T3.TXT",
       {WM_BACKOFFICE, 0, 3},
       S::kNotAnswered,
       S::kNotAnswered,
       S::kCannotRead,
       S::kAnswered,
       S::kCannotRead,
       S::kAnswered},  // cut to what a terminal can page
      {"bridge",
       ExchangeProgram::kBridge,
       1,
       "T1.txt",
       {WM_BACKOFFICE, 1, 1},
       kOpen,
       kOpen,
       kOpen,
       S::kAnswered,
       S::kCannotRead,
       S::kAnswered},
      {"terminal manager",
       ExchangeProgram::kTerminalManager,
       4,
       "T4.TXT",
       {WM_BACKOFFICE, 0, 4},
       S::kNotAnswered,
       S::kNotAnswered,
       kOpen,
       kOpen,
       kOpen,
       kOpen},
  };
  const auto status = [](const std::optional<ExchangeResult>& r) -> std::optional<S> {
    return r ? std::optional<S>(r->status) : std::nullopt;
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    const ExchangeRules rules = ProgramRules(p.program, p.slot);
    const std::string header = TerminalRequestHeader("KT", 7);
    const std::string reply_name = ReplyFileName(p.slot);
    for (const auto& entry : fs::directory_iterator(txt_)) fs::remove(entry.path());
    Drain();

    // The notice: the reply is read at once, whatever the clock says.
    auto cycle = Make(rules);
    EXPECT_FALSE(cycle->Send({header, "A01"}));
    EXPECT_TRUE(cycle->LastPostDelivered());
    EXPECT_EQ(platform::ReadWholeFile(txt_ / p.request_file), header + "\r\nA01\r\n");
    EXPECT_EQ(back_office_->TryReceive(), p.slot_post);
    Put(reply_name, header + "\r\nok\r\n");
    EXPECT_FALSE(cycle->Advance());
    EXPECT_TRUE(cycle->OnBackOfficeMessage(p.slot));
    const auto answered = cycle->Advance();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, S::kAnswered);
    EXPECT_TRUE(answered->notified);
    EXPECT_EQ(answered->waited, 0s);
    EXPECT_EQ(answered->Lines(), (std::vector<std::string>{header, "ok"}));

    // No notice and no reply.
    fs::remove(txt_ / reply_name);
    cycle = Make(rules);
    EXPECT_FALSE(cycle->Send({header}));
    EXPECT_EQ(cycle->Deadline().has_value(), rules.wait_limit.has_value());
    EXPECT_EQ(status(AtDeadline(*cycle)), p.timed_out);
    if (!p.timed_out) {
      EXPECT_EQ(cycle->End()->status, S::kEnded);
    }

    // An earlier request's reply, no notice.
    Put(reply_name, TerminalRequestHeader("KT", 99) + "\r\nearlier\r\n");
    Age(reply_name);
    cycle = Make(rules);
    EXPECT_FALSE(cycle->Send({header}));
    EXPECT_EQ(status(AtDeadline(*cycle)), p.stale);

    // The notice, but no reply file.
    fs::remove(txt_ / reply_name);
    cycle = Make(rules);
    EXPECT_FALSE(cycle->Send({header}));
    cycle->OnBackOfficeMessage(p.slot);
    EXPECT_EQ(status(cycle->Advance()), p.missing);
    if (!p.missing) {
      // It is looked for again (bridge) or waited for (terminal manager) until it comes.
      Put(reply_name, header + "\r\nlate\r\n");
      cycle->OnBackOfficeMessage(p.slot);
      const auto late = cycle->Advance();
      ASSERT_TRUE(late);
      EXPECT_EQ(late->Lines().at(1), "late");
    }

    // The notice with another request's reply.
    cycle = Make(rules);
    EXPECT_FALSE(cycle->Send({header}));
    Put(reply_name, TerminalRequestHeader("KT", 99) + "\r\nnot ours\r\n");
    cycle->OnBackOfficeMessage(p.slot);
    EXPECT_EQ(status(cycle->Advance()), p.not_ours);
    if (!p.not_ours) {
      EXPECT_EQ(status(AtDeadline(*cycle)), S::kNotAnswered);
    }

    // The notice, but the reply cannot be read (a folder where the file belongs).
    fs::remove(txt_ / reply_name);
    cycle = Make(rules);
    EXPECT_FALSE(cycle->Send({header}));
    fs::create_directory(txt_ / reply_name);
    cycle->OnBackOfficeMessage(p.slot);
    EXPECT_EQ(status(cycle->Advance()), p.unreadable);
    if (!p.unreadable) {
      EXPECT_EQ(status(AtDeadline(*cycle)), S::kNotAnswered);
    }
    fs::remove(txt_ / reply_name);

    // A reply over the limit (sparse: its header line, then zeros).
    cycle = Make(rules);
    EXPECT_FALSE(cycle->Send({header}));
    Put(reply_name, header + "\r\n");
    fs::resize_file(txt_ / reply_name, rules.max_reply_bytes + 1);
    cycle->OnBackOfficeMessage(p.slot);
    const auto oversized = cycle->Advance();
    EXPECT_EQ(status(oversized), p.oversized);
    if (oversized && oversized->cut) {
      EXPECT_EQ(oversized->Lines(), std::vector<std::string>{header});
    }

    // The back office's window is gone: no wait at all.
    {
      auto gone_window = platform::MessageWindow::Create();
      cycle = Make(rules);
      cycle->SetBackOffice(gone_window->handle());
    }
    const auto gone = cycle->Send({header});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, S::kBackOfficeGone);
    EXPECT_FALSE(cycle->Pending());
    EXPECT_NE(ExchangeFailureText(*cycle, *gone).find("后台程序没有运行"), std::string::npos);

    // The request file cannot be written: nothing is posted.
    Drain();
    cycle = Make(rules, temp_.path() / "no such folder");
    const auto unwritable = cycle->Send({header});
    ASSERT_TRUE(unwritable);
    EXPECT_EQ(unwritable->status, S::kCannotWrite);
    EXPECT_FALSE(back_office_->TryReceive());
    EXPECT_NE(ExchangeFailureText(*cycle, *unwritable).find("写入失败"), std::string::npos);
  }
}

TEST_F(ExchangeCycleTest, EachProgramsRuleForTheReplyNotice) {
  const std::int64_t lparams[] = {0, 1, 3, 8, 9, BO_LOGIN, BO_DOWNLOAD_DATA, BO_SHOW, BO_CLOSING, 1234567};
  const struct {
    ReplyNotice rule;
    std::vector<bool> counts;  // per lparam above, for slot 3
  } cases[] = {
      {ReplyNotice::kAnyMessage, {true, true, true, true, true, true, true, true, true, true}},
      {ReplyNotice::kAnyButOwnerCodes, {true, true, true, true, true, true, false, false, false, true}},
      {ReplyNotice::kOwnSlot, {false, false, true, false, false, false, false, false, false, false}},
      {ReplyNotice::kAnySlot, {false, true, true, true, false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < std::size(lparams); ++i) {
      EXPECT_EQ(CountsAsReply(c.rule, 3, lparams[i]), c.counts[i])
          << static_cast<int>(c.rule) << " " << lparams[i];
    }
  }
}

TEST_F(ExchangeCycleTest, TheNoticeWakesTheDriverAndAnEarlierOneAnswersNothing) {
  auto cycle = Make(ProgramRules(ExchangeProgram::kGateway));
  std::atomic<int> wakes = 0;
  cycle->SetWaker([&] { ++wakes; });
  EXPECT_TRUE(cycle->OnBackOfficeMessage(77));  // before the request: forgotten by it
  EXPECT_FALSE(cycle->Send({"DC   PDA01"}));
  EXPECT_FALSE(cycle->NoticeWaiting());
  Put("R1.TXT", "DC   PDA01\r\n");
  clock_.Advance(150s);
  EXPECT_FALSE(cycle->Advance());
  EXPECT_TRUE(cycle->OnBackOfficeMessage(77));
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(cycle->NoticeWaiting());
  const auto result = cycle->Advance();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->waited, 150s);
  // A late notice answers nobody in the gateway.
  cycle->OnBackOfficeMessage(1);
  EXPECT_FALSE(cycle->Advance());
}

TEST_F(ExchangeCycleTest, WithoutNoticeTheGatewayTakesOnlyAReplyNewerThanItsRequest) {
  auto cycle = Make(ProgramRules(ExchangeProgram::kGateway));
  Put("R1.TXT", "DC   PDA01\r\nEARLIER\r\n");
  Age("R1.TXT");
  EXPECT_FALSE(cycle->Send({"DC   PDA01"}));
  EXPECT_EQ(AtDeadline(*cycle)->status, ExchangeStatus::kNotAnswered);
  // With its short wait (or a debug reply) whatever is there is read.
  RequestOptions short_wait;
  short_wait.without_notice = WithoutNotice::kReadAny;
  short_wait.wait_limit = 3s;
  EXPECT_FALSE(cycle->Send({"DC   PDA01"}, short_wait));
  clock_.Advance(3s);
  EXPECT_EQ(cycle->Advance()->Lines().at(1), "EARLIER");
  // A reply written after the request is taken.
  EXPECT_FALSE(cycle->Send({"DC   PDA01"}));
  Put("R1.TXT", "DC   PDA01\r\nNEWER\r\n");
  fs::last_write_time(txt_ / "R1.TXT", fs::file_time_type::clock::now() + 1h);
  EXPECT_EQ(AtDeadline(*cycle)->Lines().at(1), "NEWER");
  // A reply with the request's own time stamp may be the earlier one: a link to T1.TXT has it always.
  fs::remove(txt_ / "R1.TXT");
  fs::create_symlink("T1.TXT", txt_ / "R1.TXT");
  EXPECT_FALSE(cycle->Send({"DC   PDA01"}));
  EXPECT_EQ(AtDeadline(*cycle)->status, ExchangeStatus::kNotAnswered);
}

TEST_F(ExchangeCycleTest, FilesAreFoundInAnyCaseAndTheReplyAgainWhenItsNameChanges) {
  auto cycle = Make(ProgramRules(ExchangeProgram::kGateway));
  Put("t1.txt", "old\r\n");
  Put("r1.txt", "DC   PDA01\r\nFIRST\r\n");
  EXPECT_FALSE(cycle->Send({"DC   PDA01"}));
  EXPECT_EQ(platform::ReadWholeFile(txt_ / "t1.txt"), "DC   PDA01\r\n");
  EXPECT_FALSE(fs::exists(txt_ / "T1.TXT"));
  cycle->OnBackOfficeMessage(1);
  EXPECT_EQ(cycle->Advance()->Lines().at(1), "FIRST");
  // The next reply comes under another spelling of the name: the one kept fails, the new one is found.
  fs::remove(txt_ / "r1.txt");
  Put("R1.TXT", "DC   PDA01\r\nSECOND\r\n");
  EXPECT_FALSE(cycle->Send({"DC   PDA01"}));
  cycle->OnBackOfficeMessage(1);
  EXPECT_EQ(cycle->Advance()->Lines().at(1), "SECOND");
  EXPECT_EQ(cycle->ReplyPath(), txt_ / "R1.TXT");
  // Without a notice, the check that the reply is newer than the request looks the name up again as well.
  EXPECT_FALSE(cycle->Send({"DC   PDA01"}));
  fs::remove(txt_ / "R1.TXT");
  Put("r1.Txt", "DC   PDA01\r\nTHIRD\r\n");
  fs::last_write_time(txt_ / "r1.Txt", fs::file_time_type::clock::now() + 1h);  // after the request
  const auto late = AtDeadline(*cycle);
  ASSERT_EQ(late->status, ExchangeStatus::kAnswered);
  EXPECT_EQ(late->Lines().at(1), "THIRD");
}

TEST_F(ExchangeCycleTest, TheTerminalManagerReadsTheNotifiedSlotAndRemovesAnOldReplyFirst) {
  auto cycle = Make(ProgramRules(ExchangeProgram::kTerminalManager, 2));
  Put("R2.TXT", "KT   007\r\nold\r\n");
  EXPECT_FALSE(cycle->Send({"KT   007", "A01"}));
  EXPECT_FALSE(fs::exists(txt_ / "R2.TXT"));
  // Another slot's notice reads that slot's reply, which answers when its line 1 is ours (any case).
  Put("R5.TXT", "kt   007\r\nfrom five\r\n");
  EXPECT_FALSE(cycle->OnBackOfficeMessage(BO_SHOW));
  EXPECT_TRUE(cycle->OnBackOfficeMessage(5));
  const auto result = cycle->Advance();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->reply_slot, 5);
  EXPECT_EQ(result->Lines().at(1), "from five");
}

TEST_F(ExchangeCycleTest, LateNoticesReadTheReplyAgainWhereTheRulesSaySo) {
  auto cycle = Make(ProgramRules(ExchangeProgram::kRadioManager, 2));
  EXPECT_FALSE(cycle->Send({"KT   007"}));
  EXPECT_EQ(AtDeadline(*cycle)->status, ExchangeStatus::kNotAnswered);
  EXPECT_FALSE(cycle->Pending());
  Put("R2.TXT", "late reply\r\n");
  EXPECT_FALSE(cycle->OnBackOfficeMessage(3));
  EXPECT_TRUE(cycle->OnBackOfficeMessage(2));
  const auto late = cycle->Advance();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, ExchangeStatus::kAnswered);
  EXPECT_EQ(late->Lines(), std::vector<std::string>{"late reply"});
}

TEST_F(ExchangeCycleTest, OversizedRepliesAndUtf16) {
  ExchangeRules rules = ProgramRules(ExchangeProgram::kRadioManager, 1);
  rules.max_reply_bytes = 10;
  EXPECT_EQ(Make(rules)->ReplyPath(), txt_ / "R1.TXT");

  const struct {
    ReplyMeaning oversized;
    ExchangeStatus status;
    std::string bytes;
  } cases[] = {
      {ReplyMeaning::kNoAnswer, ExchangeStatus::kCannotRead, ""},
      {ReplyMeaning::kAnswer, ExchangeStatus::kAnswered, ""},
      {ReplyMeaning::kCut, ExchangeStatus::kAnswered, "line 1\r\n"},  // whole lines within the limit
  };
  Put("R1.TXT", "line 1\r\nline 2\r\n");
  for (const auto& c : cases) {
    rules.oversized = c.oversized;
    auto cycle = Make(rules);
    EXPECT_FALSE(cycle->Send({"X"}));
    cycle->OnBackOfficeMessage(1);
    const auto result = cycle->Advance();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->bytes, c.bytes);
    EXPECT_EQ(result->cut, c.oversized == ReplyMeaning::kCut);
  }

  // A reply in UTF-16LE with its byte-order mark comes back as GBK lines, also for the header check.
  auto cycle = Make(ProgramRules(ExchangeProgram::kTerminalManager, 1));
  EXPECT_FALSE(cycle->Send({"DL   007"}));
  Put("R1.TXT", std::string("\xFF\xFE"
                            "D\0L\0 \0 \0 \0"
                            "0\0"
                            "0\0"
                            "7\0\r\0\n\0"
                            "1\0",
                            24));
  cycle->OnBackOfficeMessage(1);
  const auto result = cycle->Advance();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Lines(), (std::vector<std::string>{"DL   007", "1"}));
}

TEST_F(ExchangeCycleTest, UnawaitedRequestsAndTheDriversEnd) {
  auto cycle = Make(ProgramRules(ExchangeProgram::kRadioManager, 1));
  RequestOptions unawaited;
  unawaited.awaited = false;
  const auto posted = cycle->Send({"KJ   007"}, unawaited);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, ExchangeStatus::kPosted);
  EXPECT_FALSE(cycle->Pending());
  EXPECT_TRUE(back_office_->TryReceive());
  EXPECT_FALSE(cycle->End());

  // Without a back-office handle the request is written and waited for, as when it is not yet known.
  cycle->SetBackOffice(0);
  EXPECT_FALSE(cycle->Send({"DC   007"}));
  EXPECT_FALSE(cycle->LastPostDelivered());
  EXPECT_TRUE(cycle->Pending());
  EXPECT_EQ(cycle->End()->status, ExchangeStatus::kEnded);
  EXPECT_FALSE(cycle->Pending());

  // A slot outside 1..8 never writes.
  ExchangeRules nine = ProgramRules(ExchangeProgram::kRadioManager, 9);
  EXPECT_EQ(Make(nine)->Send({"KT   001"})->status, ExchangeStatus::kCannotWrite);
  EXPECT_FALSE(fs::exists(txt_ / "T9.TXT"));
}

TEST_F(ExchangeCycleTest, AProgramsOwnPosterTakesThePost) {
  auto cycle = Make(ProgramRules(ExchangeProgram::kTerminalManager, 2));
  std::vector<platform::WindowMessage> posts;
  platform::PostResult answer = platform::PostResult::kQueueFull;
  cycle->SetPoster([&](platform::Hwnd to, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
    EXPECT_EQ(to, back_office_->handle());
    posts.push_back({message, wparam, lparam});
    return answer;
  });
  // A post that was dropped for another reason: the wait runs as the rules say.
  EXPECT_FALSE(cycle->Send({"KT   007"}));
  EXPECT_TRUE(cycle->Pending());
  answer = platform::PostResult::kNoWindow;
  EXPECT_EQ(cycle->Send({"KT   007"})->status, ExchangeStatus::kBackOfficeGone);
  const platform::WindowMessage slot_post{WM_BACKOFFICE, 0, 2};
  EXPECT_EQ(posts, (std::vector<platform::WindowMessage>{slot_post, slot_post}));
  EXPECT_FALSE(back_office_->TryReceive());
}

TEST_F(ExchangeCycleTest, HelpersPostTheDeviceProgramsCodes) {
  EXPECT_TRUE(PostHello(back_office_->handle(), 4242));
  EXPECT_TRUE(PostHello(back_office_->handle(), 4242, 4242));  // bridge and terminal managers
  EXPECT_TRUE(PostLogin(back_office_->handle()));
  EXPECT_TRUE(PostDownloadData(back_office_->handle(), 11));
  EXPECT_FALSE(PostLogin(0));
  const platform::WindowMessage expected[] = {{WM_BACKOFFICE, 0, 4242},
                                              {WM_BACKOFFICE, 4242, 4242},
                                              {WM_BACKOFFICE, 0, BO_LOGIN},
                                              {WM_BACKOFFICE, 11, BO_DOWNLOAD_DATA}};
  for (const auto& message : expected) EXPECT_EQ(back_office_->TryReceive(), message);
  EXPECT_FALSE(back_office_->TryReceive());
}

}  // namespace
}  // namespace shared
