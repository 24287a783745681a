// The report cycle: its rows against the loopback directory service, and its timer in virtual time.
#include "wanreport/core/report_cycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "directory_sim/directory_sim.h"
#include "platform/post_queue.h"
#include "shared/gbk.h"
#include "testsupport/eventually.h"
#include "wanreport/core/curl_requester.h"
#include "wanreport/core/n_http.h"

namespace wanreport {
namespace {

using namespace std::chrono_literals;
using Row = std::pair<std::string, int>;  // UTF-8 text, type

class RecordingLog final : public ReportLogSink {
 public:
  std::vector<Row> rows;
  void wf_addlog(const std::string& msg, int itype) override {
    rows.emplace_back(shared::GbkToUtf8(msg), itype);
  }
};

WendaroSettings Settings(std::string softdog, std::string password, std::string autotime = "4") {
  WendaroSettings settings;
  settings.softdog = std::move(softdog);
  settings.password = std::move(password);
  settings.autotime = std::move(autotime);
  return settings;
}

class ReportCycleWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    sim_.AddAccount("8001", "secret");
  }
  // Runs one cycle with these settings; the number of requests the service saw.
  int RunCycle(const WendaroSettings& settings) {
    n_http client(std::make_unique<CurlRequester>(CurlLimits{.total_timeout = 300ms}), sim_.base_address());
    ReportCycle cycle(client, log_);
    cycle.LoadSettings(settings);
    cycle.Run();
    return static_cast<int>(sim_.requests().size());
  }
  directory_sim::DirectorySim sim_;
  RecordingLog log_;
};

TEST_F(ReportCycleWireTest, NotConfigured) {
  EXPECT_EQ(RunCycle(Settings("", "")), 1);
  EXPECT_EQ(log_.rows, (std::vector<Row>{{"未设置软件加密狗", -1}}));
  log_.rows.clear();
  sim_.ClearRequests();
  EXPECT_EQ(RunCycle(Settings("8001", "")), 1);
  EXPECT_EQ(log_.rows, (std::vector<Row>{{"未设置服务密码", -1}}));
}

TEST_F(ReportCycleWireTest, ServiceDownEndsTheCycleWithoutARow) {
  const directory_sim::Answer down[] = {
      {.status = 503, .body = ""},
      {.status = 200, .body = ""},
      {.status = 200, .body = std::string(70000, '1')},
      {.status = 200, .body = "1", .delay = 5s},
      {.status = 200, .body = "1", .drop = true},
  };
  for (const auto& answer : down) {
    sim_.ClearRequests();
    sim_.Script("/GetIp.aspx", {answer});
    EXPECT_EQ(RunCycle(Settings("8001", "secret")), 1) << answer.status;
    EXPECT_TRUE(log_.rows.empty());
  }
}

TEST_F(ReportCycleWireTest, RefusedUpdateSkipsTheReadBack) {
  EXPECT_EQ(RunCycle(Settings("8001", "wrong")), 2);
  EXPECT_EQ(log_.rows, (std::vector<Row>{{"更新服务器失败:服务密码不正确", -1}}));
  log_.rows.clear();
  sim_.ClearRequests();
  sim_.Script("/PostUpdate.aspx", {{.status = 404, .body = "1"}});
  EXPECT_EQ(RunCycle(Settings("8001", "secret")), 2);
  EXPECT_EQ(log_.rows, (std::vector<Row>{{"更新服务器失败:网络错误", -1}}));
}

TEST_F(ReportCycleWireTest, FullSuccess) {
  EXPECT_EQ(RunCycle(Settings("8001", "secret")), 3);
  EXPECT_EQ(log_.rows, (std::vector<Row>{{"更新服务器成功", 1}, {"获取服务器IP成功:127.0.0.1", 1}}));
  const auto requests = sim_.requests();
  EXPECT_EQ(requests[0].path, "/GetIp.aspx");
  EXPECT_EQ(requests[1].path, "/PostUpdate.aspx");
  EXPECT_EQ(requests[2].path, "/GetIpfordogid.aspx");
}

TEST_F(ReportCycleWireTest, ReadBackOutcomes) {
  sim_.Script("/PostUpdate.aspx", {{.body = " 1 "}});
  sim_.Script("/GetIpfordogid.aspx", {{.body = "-3"}, {.body = "  203.0.113.9 "}});
  RunCycle(Settings("8001", "secret"));
  RunCycle(Settings("8001", "secret"));
  EXPECT_EQ(log_.rows, (std::vector<Row>{{"更新服务器成功", 1},
                                         {"获取服务器IP失败:服务已过期", -1},
                                         {"更新服务器成功", 1},
                                         {"获取服务器IP成功:203.0.113.9", 1}}));
}

// A client that answers at once and lets a test act in the middle of a cycle.
class FakeClient final : public DirectoryClient {
 public:
  int calls = 0;
  std::function<void()> during_probe;
  std::string of_getip() override {
    ++calls;
    if (during_probe) during_probe();
    return "127.0.0.1";
  }
  std::string of_postupdate(const std::string&, const std::string&) override { return "1"; }
  std::string of_getipfordogid(const std::string&, const std::string&) override { return "127.0.0.1"; }
};

class ReportTimerTest : public ::testing::Test {
 protected:
  FakeClient client_;
  RecordingLog log_;
  platform::ManualClock clock_;
  ReportCycle cycle_{client_, log_, clock_};

  // Advances in one-second steps, as the window polls; the number of cycles in that time.
  int CyclesDuring(std::chrono::seconds span) {
    const int before = client_.calls;
    for (auto t = 0s; t < span; t += 1s) {
      clock_.Advance(1s);
      cycle_.OnClock();
    }
    return client_.calls - before;
  }
};

TEST_F(ReportTimerTest, IntervalIsAutoTimeMinutesWithoutWrapping) {
  const std::pair<const char*, std::optional<std::chrono::seconds>> cases[] = {
      {"4", 240s},          {"600", 36000s},         {"32767", 1966020s},
      {"0", std::nullopt},  {"", std::nullopt},      {"abc", std::nullopt},
      {"-5", std::nullopt}, {"40000", std::nullopt}, {"007", 420s},
  };
  for (const auto& [text, expected] : cases) {
    cycle_.LoadSettings(Settings("8001", "secret", text));
    EXPECT_EQ(cycle_.interval(), expected) << text;
  }
}

TEST_F(ReportTimerTest, FirstCycleOneIntervalAfterStartThenEveryInterval) {
  cycle_.LoadSettings(Settings("8001", "secret", "4"));
  EXPECT_EQ(CyclesDuring(239s), 0);
  EXPECT_EQ(CyclesDuring(1s), 1);
  EXPECT_EQ(CyclesDuring(240s), 1);
  EXPECT_EQ(CyclesDuring(480s), 2);
}

// The window's one-second ticks come late by varying amounts (its timer is coarse, the message loop busy):
// each cycle still runs at the first tick at or after its due time, every AutoTime minutes from the start.
TEST_F(ReportTimerTest, CyclesStayOnTheirDueTimesWhenTheTicksComeLate) {
  const auto start = clock_.Now();
  std::vector<std::chrono::milliseconds> ran;
  client_.during_probe = [&] {
    ran.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start));
    clock_.Advance(400ms);  // the cycle's requests take their time
  };
  cycle_.LoadSettings(Settings("8001", "secret", "1"));
  for (int k = 1; k <= 10 * 60; ++k) {
    const auto tick = start + std::chrono::seconds(k) + std::chrono::milliseconds(k % 7 * 130);
    if (clock_.Now() < tick) clock_.Advance(tick - clock_.Now());
    cycle_.OnClock();
  }
  ASSERT_EQ(ran.size(), 10u);
  for (std::size_t i = 0; i < ran.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(ran[i], std::chrono::minutes(i + 1));
    EXPECT_LT(ran[i], std::chrono::minutes(i + 1) + 1s);
  }
}

// A stall of ten and a half minutes: one cycle when the ticks come again, then the next at its time (no
// burst of cycles to make up for the missed ones).
TEST_F(ReportTimerTest, AfterAStallOneCycleThenTheNextAtItsTime) {
  const auto start = clock_.Now();
  cycle_.LoadSettings(Settings("8001", "secret", "1"));
  clock_.Advance(630s);
  cycle_.OnClock();
  cycle_.OnClock();
  EXPECT_EQ(client_.calls, 1);
  EXPECT_EQ(cycle_.next_due(), start + 660s);
  EXPECT_EQ(CyclesDuring(29s), 0);
  EXPECT_EQ(CyclesDuring(1s), 1);
}

TEST_F(ReportTimerTest, ZeroStopsTheTimerButARunStillWorks) {
  cycle_.LoadSettings(Settings("8001", "secret", "0"));
  EXPECT_EQ(CyclesDuring(3600s), 0);
  cycle_.Run();
  EXPECT_EQ(client_.calls, 1);
}

TEST_F(ReportTimerTest, NewSettingsRestartTheCount) {
  cycle_.LoadSettings(Settings("8001", "secret", "4"));
  EXPECT_EQ(CyclesDuring(200s), 0);
  cycle_.LoadSettings(Settings("8001", "secret", "1"));
  EXPECT_EQ(CyclesDuring(59s), 0);
  EXPECT_EQ(CyclesDuring(1s), 1);
}

TEST_F(ReportTimerTest, EventsDuringACycleOrTheSettingsWindowAreDropped) {
  cycle_.LoadSettings(Settings("8001", "secret", "1"));
  client_.during_probe = [this] {
    clock_.Advance(120s);
    cycle_.OnClock();  // the timer fires inside the cycle
    cycle_.Run();      // and the button is clicked
  };
  cycle_.Run();
  EXPECT_EQ(client_.calls, 1);
  EXPECT_EQ(log_.rows.size(), 2u);
  EXPECT_FALSE(cycle_.running());

  client_.during_probe = nullptr;
  cycle_.BeginSettings();
  EXPECT_EQ(CyclesDuring(120s), 0);
  cycle_.Run();
  EXPECT_EQ(client_.calls, 1);
  cycle_.EndSettings();
  cycle_.Run();
  EXPECT_EQ(client_.calls, 2);
}

// With the window's queue, the requests run on the cycle's worker and only the queue brings their rows back.
class ReportCycleWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    sim_.AddAccount("8001", "secret");
    client_ = std::make_unique<n_http>(std::make_unique<CurlRequester>(), sim_.base_address());
    cycle_ = std::make_unique<ReportCycle>(*client_, log_, platform::RealClock(), &queue_);
    cycle_->LoadSettings(Settings("8001", "secret"));
  }
  // The owner's loop: runs what the worker posted until the cycle has ended.
  bool RunUntilTheCycleEnds() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (cycle_->running() && std::chrono::steady_clock::now() < limit) queue_.WaitAndRun(100ms);
    return !cycle_->running();
  }
  directory_sim::DirectorySim sim_;
  RecordingLog log_;
  platform::PostQueue queue_;
  std::unique_ptr<n_http> client_;
  std::unique_ptr<ReportCycle> cycle_;
};

TEST_F(ReportCycleWorkerTest, SlowAnswersRowsComeBackInOrderWhileTheCallerGoesOn) {
  sim_.Script("/GetIp.aspx", {{.body = "203.0.113.9", .delay = 100ms}});
  sim_.Script("/PostUpdate.aspx", {{.body = "1", .delay = 100ms}});
  sim_.Script("/GetIpfordogid.aspx", {{.body = " 203.0.113.9 ", .delay = 100ms}});
  cycle_->Run();
  // Run returned with the first request not yet answered; a click or a timer event meanwhile is dropped.
  EXPECT_TRUE(cycle_->running());
  cycle_->Run();
  ASSERT_TRUE(testsupport::Eventually([this] { return sim_.CallsOf("/GetIp.aspx") == 1; }));
  EXPECT_TRUE(log_.rows.empty());
  // The settings window opened meanwhile keeps the service busy after the cycle's end.
  cycle_->BeginSettings();
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (log_.rows.size() < 2 && std::chrono::steady_clock::now() < limit) queue_.WaitAndRun(100ms);
  queue_.WaitAndRun(100ms);
  EXPECT_TRUE(cycle_->running());
  cycle_->EndSettings();
  EXPECT_FALSE(cycle_->running());
  EXPECT_EQ(log_.rows, (std::vector<Row>{{"更新服务器成功", 1}, {"获取服务器IP成功:203.0.113.9", 1}}));
  const auto requests = sim_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/GetIp.aspx");
  EXPECT_EQ(requests[1].path, "/PostUpdate.aspx");
  EXPECT_EQ(requests[2].path, "/GetIpfordogid.aspx");
}

TEST_F(ReportCycleWorkerTest, RefusedUpdateAndMissingSettingsGiveTheirRowsThroughTheQueue) {
  cycle_->LoadSettings(Settings("8001", "wrong"));
  cycle_->Run();
  ASSERT_TRUE(RunUntilTheCycleEnds());
  cycle_->LoadSettings(Settings("", ""));
  cycle_->Run();
  ASSERT_TRUE(RunUntilTheCycleEnds());
  EXPECT_EQ(log_.rows, (std::vector<Row>{{"更新服务器失败:服务密码不正确", -1}, {"未设置软件加密狗", -1}}));
  EXPECT_EQ(sim_.requests().size(), 3u);
}

TEST_F(ReportCycleWorkerTest, StopDuringAHangingRequestEndsAtOnceAndDropsTheCycle) {
  // The service takes an hour; the client would give up after its own 15 s.
  sim_.Script("/PostUpdate.aspx", {{.body = "1", .delay = 1h}});
  cycle_->Run();
  ASSERT_TRUE(testsupport::Eventually([this] { return sim_.CallsOf("/PostUpdate.aspx") == 1; }));
  const auto start = std::chrono::steady_clock::now();
  cycle_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  queue_.RunPending();
  EXPECT_TRUE(log_.rows.empty());
  // Nothing runs any more.
  EXPECT_EQ(sim_.requests().size(), 2u);
  EXPECT_EQ(client_->of_getip(), "");
}

}  // namespace
}  // namespace wanreport
