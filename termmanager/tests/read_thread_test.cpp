// The serial worker driven step by step in virtual time against simulated terminals and a scripted back
// office.
#include "termmanager/core/read_thread.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/reply_screens.h"
#include "testsupport/local_time_at.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {

namespace fs = std::filesystem;

std::string G(std::string_view utf8) {
  return shared::Utf8ToGbk(utf8);
}

struct RecordingEvents : TerminalEvents {
  std::vector<std::string> assertions;
  int monitor_changes = 0;
  void Assertion(const std::string& message, const std::string& unit) override {
    assertions.push_back(unit + ": " + message);
  }
  void MonitorChanged() override { ++monitor_changes; }
};

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() { clock.SetAutoAdvance(true); }

  // Ports named as given, each with its terminals, behind one station each.
  void Build(const std::vector<std::pair<std::string, std::vector<int>>>& layout, bool open = true) {
    fs::create_directories(exchange);
    std::vector<TMComDcj> ports;
    for (const auto& [name, numbers] : layout) {
      auto& station = *stations.emplace_back(std::make_unique<terminal_sim::Station>());
      TMComDcj port;
      port.PortName = name;
      for (int n : numbers) {
        station.Add(n);
        TDcjXx t;
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n);
        t.Number = number;
        port.Terminals.push_back(t);
      }
      if (open) {
        auto line = std::make_unique<terminal_sim::StationLine>(station, clock);
        lines.push_back(line.get());
        port.Handle = std::move(line);
      }
      ports.push_back(std::move(port));
    }
    worker = std::make_unique<TReadThread>(WorkerDeps{clock, queue, link, trans, events,
                                                      [] {
                                                        std::tm tm =
                                                            testsupport::LocalTimeAt(2026, 12, 17, 9, 5, 7);
                                                        tm.tm_wday = 4;  // a Thursday
                                                        return tm;
                                                      }},
                                           std::move(ports));
    worker->SetIntervalSetting(60);
    worker->FirstPoll();
  }

  // The back office: answers each request by its code, at once, unless told to stay silent.
  bool BackOffice(std::int64_t lparam) {
    posts.push_back(lparam);
    if (on_request) on_request();
    if (!shared::IsSlot(lparam)) return true;
    auto request = shared::ReadRequest(exchange, static_cast<int>(lparam));
    if (!request || request->empty()) return true;
    requests.push_back(*request);
    const std::string code = shared::ReplyCode(*request);
    auto rule = replies.find(code);
    if (rule == replies.end()) return true;
    std::vector<std::string> reply{request->front()};
    reply.insert(reply.end(), rule->second.begin(), rule->second.end());
    shared::WriteReply(exchange, static_cast<int>(lparam), reply);
    queue.Post({WM_WORKER_REPLY, 0, lparam});
    return true;
  }

  terminal_sim::Terminal& T(int number, std::size_t station = 0) { return *stations[station]->Find(number); }

  // Runs steps until `done` holds; fails after `limit` steps. Callers assert it, so that a test does not go
  // on to look at replies that never came.
  template <typename F>
  ::testing::AssertionResult RunUntil(F done, int limit = 200000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return ::testing::AssertionSuccess();
      worker->Step();
    }
    return ::testing::AssertionFailure() << "condition not reached in " << limit << " steps";
  }
  ::testing::AssertionResult RunFor(std::chrono::milliseconds span) {
    const auto end = clock.Now() + span;
    return RunUntil([&] { return clock.Now() >= end; });
  }

  int FramesWithCommand(std::size_t station, int command) {
    int n = 0;
    for (const auto& f : stations[station]->frames())
      if (f.size() == 6 && static_cast<std::uint8_t>(f[3]) == command) ++n;
    return n;
  }

  testsupport::TempFolder temp{"worker"};
  fs::path exchange = temp.path() / "TXT";
  platform::ManualClock clock;
  RecordingEvents events;
  WorkerQueue queue{clock};
  ComplementFrameLink link{clock, events};
  TTransTxt trans{BasilonProfile(), exchange, queue, [this](std::int64_t l) { return BackOffice(l); }};
  std::vector<std::unique_ptr<terminal_sim::Station>> stations;
  std::vector<terminal_sim::StationLine*> lines;
  std::unique_ptr<TReadThread> worker;
  std::map<std::string, std::vector<std::string>> replies;
  std::vector<std::int64_t> posts;
  std::vector<std::vector<std::string>> requests;
  std::function<void()> on_request;
};

TEST_F(WorkerTest, SilentAndShortFrameTerminalsArePolledRoundRobin) {
  Build({{"COM1", {1, 2, 3}}});
  T(2).DropAnswers(1000);
  ASSERT_TRUE(RunFor(std::chrono::seconds(1)));
  // Every terminal is polled in turn; the short frame causes no reply.
  for (int n : {1, 2, 3}) EXPECT_GE(T(n).frames().size(), 3u) << n;
  EXPECT_TRUE(requests.empty());
  // A silent poll costs its budget plus the interval: about 73 ms.
  EXPECT_LE(T(2).frames().size(), 1000u / 73 / 3 + 2);
}

TEST_F(WorkerTest, OrderInThreePartsBecomesARequestAndItsReplyComesBack) {
  Build({{"COM1", {7}}});
  replies["DC"] = {G("点菜成功"), "total 12.00"};
  std::string record = std::string("000012") + "0101001" + "00012" + "0001" + "123456789012" + "01" + "1" +
                       "02" + "\x0B\x1F\x06";
  std::string order;
  for (int i = 0; i < 3; ++i) order += record;
  T(7).QueueParts(18,
                  {record.substr(0, 30), record.substr(30) + record + record.substr(0, 8), record.substr(8)});
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][0], "DC   007");
  // The record length is the last part's length (34): the order is cut at it, as the terminal sends it.
  EXPECT_EQ(posts, (std::vector<std::int64_t>{1}));
  const auto& reply = T(7).replies()[0];
  EXPECT_EQ(reply.command, 18);
  EXPECT_EQ(reply.Text().substr(0, 20), G("点菜成功") + std::string(12, ' '));
}

TEST_F(WorkerTest, RecordLengthZeroIsCutAtTheLayoutWidth) {
  Build({{"COM1", {7}}});
  replies["DC"] = {"ok"};
  const std::string record = std::string(39, '1') + "\x0B\x1F\x06";
  T(7).QueueParts(18, {record + record, ""});
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].size(), 3u);
  EXPECT_EQ(requests[0][1].substr(47), "10:30:05");
}

TEST_F(WorkerTest, RepeatedFirstPartIsStoredOnce) {
  Build({{"COM1", {7}}});
  replies["ZDCX"] = {"bill"};
  T(7).DuplicateFirstPart();
  T(7).QueueUpload(26, "0101001", 4);
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][1], "0101001");
  EXPECT_EQ(FramesWithCommand(0, 1), 2);  // both copies of part 1 acknowledged
}

TEST_F(WorkerTest, LostPartIsAskedForTwiceThenDropped) {
  Build({{"COM1", {7, 8}}});
  T(7).LosePart(2);
  T(7).QueueUpload(26, "0101001xx", 3);
  ASSERT_TRUE(RunFor(std::chrono::seconds(2)));
  EXPECT_EQ(FramesWithCommand(0, 2), 2);
  EXPECT_TRUE(requests.empty());
  EXPECT_GE(T(8).frames().size(), 3u);  // the port went on
}

TEST_F(WorkerTest, LostFirstPartEndsTheExchangeAtOnce) {
  Build({{"COM1", {7}}});
  replies["ZDCX"] = {"bill"};
  T(7).LosePart(1);
  T(7).QueueUpload(26, "0101001xx", 3);
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  // No resend request: the terminal, polled again, starts over and its request goes through whole.
  EXPECT_EQ(FramesWithCommand(0, 2), 0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][1], "0101001");
}

std::vector<std::string> Lines(int rows) {
  std::vector<std::string> lines;
  for (int i = 0; i < rows; ++i) lines.push_back("row " + std::to_string(i));
  return lines;
}

TEST_F(WorkerTest, SixScreensArePagedOnRequest) {
  Build({{"COM1", {7}}});
  replies["ZDCX"] = Lines(15);  // 15 rows of 20 bytes: 300 bytes, 6 screens
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunUntil(
      [&] { return T(7).current_reply().screens.size() == 6 && !T(7).current_reply().screens[3].empty(); }));
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(300)));
  EXPECT_TRUE(T(7).current_reply().screens[4].empty());  // one page only
  T(7).QueuePageStatus(4);
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  EXPECT_EQ(T(7).replies()[0].Text().substr(0, 20), "row 0" + std::string(15, ' '));
  // Next page again: screens 5-6 once more; previous page: 1-4.
  const auto screen_frames = [&] {
    std::vector<int> indexes;
    for (const auto& f : T(7).frames())
      if (f.size() > 8 && static_cast<std::uint8_t>(f[3]) == 26)
        indexes.push_back(static_cast<std::uint8_t>(f[7]));
    return indexes;
  };
  EXPECT_EQ(screen_frames(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  T(7).QueuePageStatus(4);
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(400)));
  T(7).QueuePageStatus(3);
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(600)));
  EXPECT_EQ(screen_frames(), (std::vector<int>{1, 2, 3, 4, 5, 6, 5, 6, 1, 2, 3, 4}));
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(WorkerTest, EightScreensNextPageAfterTheLastResendsIt) {
  Build({{"COM1", {7}}});
  replies["ZDCX"] = Lines(20);  // 400 bytes: 8 screens
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(500)));
  T(7).QueuePageStatus(4);
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(500)));
  T(7).QueuePageStatus(4);
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(500)));
  std::vector<int> indexes;
  for (const auto& f : T(7).frames())
    if (f.size() > 8 && static_cast<std::uint8_t>(f[3]) == 26)
      indexes.push_back(static_cast<std::uint8_t>(f[7]));
  EXPECT_EQ(indexes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8}));
}

TEST_F(WorkerTest, UnacknowledgedScreenIsSentThreeTimesInAll) {
  Build({{"COM1", {7}}});
  replies["ZDCX"] = {"bill"};
  on_request = [&] { T(7).DropAnswers(3); };
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(600)));
  int screens = 0;
  for (const auto& f : T(7).frames())
    if (f.size() > 8 && static_cast<std::uint8_t>(f[3]) == 26) ++screens;
  EXPECT_EQ(screens, 3);
}

TEST_F(WorkerTest, WaitingMessageIsAnnouncedAndHandedOver) {
  Build({{"COM1", {7, 8}}});
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(200)));
  const Bytes message =
      SealFrame(std::string("\0\x07\xF8\x1C\xE3\x01\x01"
                            "001hi",
                            12));
  ASSERT_TRUE(worker->QueueMessage(7, message));
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  EXPECT_EQ(T(7).replies()[0].command, 28);
  EXPECT_EQ(T(7).replies()[0].Text(), "001hi");
  EXPECT_GE(FramesWithCommand(0, 3), 1);
  EXPECT_TRUE(requests.empty());
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(500)));
  EXPECT_EQ(T(7).replies().size(), 1u);  // delivered once
}

TEST_F(WorkerTest, PowerOnIsAnsweredWithDateTimeAndName) {
  Build({{"COM1", {5}}});
  shared::WriteExchangeLines(exchange / fs::path("酒店名称.TXT"), {"ABC"});
  T(5).QueueUpload(5, "x");
  ASSERT_TRUE(RunUntil([&] { return !T(5).replies().empty(); }));
  EXPECT_EQ(T(5).replies()[0].command, 5);
  EXPECT_EQ(T(5).replies()[0].Text(),
            "26"
            "5"
            "1217090507" +
                std::string(8, ' ') + "ABC" + std::string(9, ' '));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (std::vector<std::string>{"KJ   005"}));
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(500)));
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(WorkerTest, PowerOnWithoutRestaurantNameStillGoesToTheBackOfficeOnce) {
  Build({{"COM1", {5}}});
  T(5).QueueUpload(5, "x");
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(800)));
  EXPECT_TRUE(T(5).replies().empty());
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(FramesWithCommand(0, 2), 0);
}

TEST_F(WorkerTest, LoginAnswerAndTerminalState) {
  Build({{"COM1", {7}}});
  replies["DL"] = {"1 Alice"};
  T(7).QueueUpload(29,
                   "user000001"
                   "0042"
                   "secret00");
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  EXPECT_EQ(T(7).replies()[0].command, 29);
  EXPECT_EQ(T(7).replies()[0].Text(), std::string("\x01") + "Alice" + std::string(5, ' '));
  auto rows = worker->MonitorRows(0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].logged_in);
  EXPECT_EQ(rows[0].operator_name, "Alice");
  EXPECT_EQ(worker->ports()[0].Terminals[0].LoginCode, "0042");
  // A password change never changes the state; a refused login logs out.
  replies["XGMM"] = {"0"};
  T(7).QueueUpload(30, "old00000new00000");
  ASSERT_TRUE(RunUntil([&] { return T(7).replies().size() == 2; }));
  EXPECT_EQ(T(7).replies()[1].Text()[0], '\x02');
  EXPECT_TRUE(worker->MonitorRows(0)[0].logged_in);
  replies["DL"] = {"0"};
  T(7).QueueUpload(29,
                   "user000001"
                   "0042"
                   "secret00");
  ASSERT_TRUE(RunUntil([&] { return T(7).replies().size() == 3; }));
  EXPECT_FALSE(worker->MonitorRows(0)[0].logged_in);
}

TEST_F(WorkerTest, MessageFromTerminalIsNotAwaited) {
  Build({{"COM1", {7}}});
  T(7).QueueUpload(28, "003hello");
  ASSERT_TRUE(RunUntil([&] { return !requests.empty(); }));
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(300)));
  EXPECT_EQ(requests[0], (std::vector<std::string>{"DX   007", "003 hello"}));
  EXPECT_EQ(FramesWithCommand(0, 1), 1);  // the acknowledgement, and no wait
  EXPECT_FALSE(T(7).busy());
}

TEST_F(WorkerTest, QueryTwiceWithinThirtySecondsIsAnsweredFromTheCache) {
  Build({{"COM1", {7}}});
  replies["ZDCX"] = {"bill 1"};
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunUntil([&] { return T(7).replies().size() == 1; }));
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunUntil([&] { return T(7).replies().size() == 2; }));
  EXPECT_EQ(requests.size(), 1u);
  ASSERT_TRUE(RunFor(std::chrono::seconds(30)));
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunUntil([&] { return T(7).replies().size() == 3; }));
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(WorkerTest, OrderIsAnsweredFromTheCacheUntilItsPageIsAcknowledged) {
  Build({{"COM1", {7}}});
  replies["DC"] = {"ok"};
  const std::string record = std::string(39, '1') + "\x0B\x1F\x06";
  on_request = [&] { T(7).DropAnswers(3); };  // the reply screen goes unacknowledged
  T(7).QueueUpload(18, record, 60);
  ASSERT_TRUE(RunUntil([&] { return !requests.empty(); }));
  on_request = nullptr;
  ASSERT_TRUE(RunFor(std::chrono::seconds(40)));
  const std::size_t seen = T(7).replies().size();  // each resend of the screen counts
  T(7).QueueUpload(18, record, 60);
  ASSERT_TRUE(RunUntil([&] { return T(7).replies().size() == seen + 1; }));
  EXPECT_EQ(requests.size(), 1u);  // answered from the cache, and now acknowledged
  T(7).QueueUpload(18, record, 60);
  ASSERT_TRUE(RunUntil([&] { return T(7).replies().size() == seen + 2; }));
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(WorkerTest, NoReplyWithinTwentySecondsGivesTheBusyScreen) {
  Build({{"COM1", {7}}});
  T(7).QueueUpload(26, "0101001");
  platform::Clock::TimePoint asked{};
  on_request = [&] { asked = clock.Now(); };
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  EXPECT_GE(clock.Now() - asked, std::chrono::seconds(20));
  EXPECT_LT(clock.Now() - asked, std::chrono::seconds(21));
  EXPECT_EQ(T(7).replies()[0].Text(), G(kBusyText));
  EXPECT_TRUE(worker->ports()[0].Terminals[0].CacheKey.empty());
}

TEST_F(WorkerTest, ReplyOfTheHeaderAloneGivesTheBusyText) {
  Build({{"COM1", {7}}});
  replies["ZDCX"] = {};
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  EXPECT_EQ(T(7).replies()[0].Text(), G(kBusyText));
}

TEST_F(WorkerTest, PortsBeyondComEightGetTheBusyScreenWithoutARequest) {
  Build({{"COM9", {7}}});
  replies["ZDCX"] = {"bill"};
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  EXPECT_EQ(T(7).replies()[0].Text(), G(kBusyText));
  EXPECT_TRUE(posts.empty());
  EXPECT_FALSE(fs::exists(exchange / "T9.TXT"));
}

TEST_F(WorkerTest, RequestFileThatCannotBeWrittenPostsNothing) {
  Build({{"COM2", {7}}});
  fs::create_directories(exchange / "T2.TXT" / "x");  // a folder where the file belongs
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty(); }));
  EXPECT_EQ(T(7).replies()[0].Text(), G(kBusyText));
  EXPECT_TRUE(posts.empty());
}

TEST_F(WorkerTest, StaleNoticesAreDroppedAtEachStep) {
  Build({{"COM1", {7}}});
  replies["ZDCX"] = {"bill"};
  queue.Post({WM_WORKER_REPLY, 0, 1});
  worker->Step();
  EXPECT_EQ(queue.Size(), 0u);
}

TEST_F(WorkerTest, TwoPortsAreServedInterleaved) {
  Build({{"COM1", {1, 2}}, {"COM2", {3, 4}}});
  replies["ZDCX"] = {"bill"};
  T(1, 0).QueueUpload(26, "0101001");
  T(3, 1).QueueUpload(26, "0202002");
  ASSERT_TRUE(RunUntil([&] { return !T(1, 0).replies().empty() && !T(3, 1).replies().empty(); }));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(posts.size(), 2u);
  EXPECT_TRUE(std::find(posts.begin(), posts.end(), 2) != posts.end());
}

TEST_F(WorkerTest, NoiseAndCorruptAnswersDoNotStallThePorts) {
  Build({{"COM1", {7, 8}}});
  replies["ZDCX"] = {"bill"};
  T(8).SetNoise(std::string("\x55\xAA\x55", 3));
  T(8).CorruptAnswers(2);
  T(8).QueueUpload(26, "0101001", 4);
  T(7).QueueUpload(26, "0101001");
  ASSERT_TRUE(RunUntil([&] { return !T(7).replies().empty() && !T(8).replies().empty(); }));
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(WorkerTest, NothingToPollBlocksWithoutSpinning) {
  Build({{"COM1", {7}}, {"COM2", {}}}, /*open=*/false);
  clock.SetAutoAdvance(false);
  std::thread runner([&] { worker->Step(); });
  clock.AwaitSleepers(1);
  queue.RequestStop();
  runner.join();
  EXPECT_TRUE(stations[0]->frames().empty());
}

TEST_F(WorkerTest, ClosedPortIsSkippedWhileOthersArePolled) {
  Build({{"COM1", {7}}, {"COM2", {8}}});
  worker->ports()[0].Handle.reset();
  ASSERT_TRUE(RunFor(std::chrono::milliseconds(500)));
  EXPECT_GE(T(8, 1).frames().size(), 4u);
}

TEST_F(WorkerTest, StopEndsTheThreadAndClosesThePorts) {
  Build({{"COM1", {7}}});
  worker->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  worker->Stop();
  EXPECT_EQ(worker->ports()[0].Handle, nullptr);
}

}  // namespace
}  // namespace termmanager
