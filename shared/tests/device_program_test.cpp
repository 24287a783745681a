// The device-program skeleton: handles, greeting, the one close path (WM_CLOSE, SIGTERM, SIGINT), the
// second-start rules and the daily log's file names.
#include "shared/device_program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/daily_log.h"
#include "shared/local_time.h"
#include "testsupport/temp_folder.h"

namespace shared {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = 10s;

class DeviceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.MessagesIn(temp_.path()); }

  // A close handler that fulfils a promise once.
  static std::function<void()> Signals(std::promise<void>& closed) {
    return [&closed] { closed.set_value(); };
  }

  testsupport::TempFolder temp_{"device_program"};
  testsupport::ScopedEnv env_;
};

TEST(HandleArgumentTest, ReadsDecimalHandlesAndGivesZeroForTheRest) {
  const std::vector<std::string> args = {"1234", "abc", "", "-5"};
  EXPECT_EQ(HandleArgument(args, 0), 1234u);
  EXPECT_EQ(HandleArgument(args, 1), 0u);
  EXPECT_EQ(HandleArgument(args, 2), 0u);
  EXPECT_EQ(HandleArgument(args, 3), 0u);
  EXPECT_EQ(HandleArgument(args, 4), 0u);  // missing
}

TEST_F(DeviceProgramTest, HelloCarriesTheWindowInLParamAndWParamAsTheProgramSays) {
  auto back_office = platform::MessageWindow::Create();
  for (bool carries : {false, true}) {
    DeviceProgramOptions options;
    options.back_office = back_office->handle();
    options.hello_carries_window = carries;
    DeviceProgram program(options);
    ASSERT_EQ(program.Start(), DeviceProgram::StartResult::kRunning);
    ASSERT_TRUE(program.Hello());
    const auto hello = back_office->Receive(kWait);
    ASSERT_TRUE(hello);
    const platform::Hwnd own = program.Window();
    EXPECT_EQ(*hello, (platform::WindowMessage{WM_BACKOFFICE, carries ? own : 0u, own}));
  }
  DeviceProgram unknown_owner({});
  unknown_owner.Start();
  EXPECT_FALSE(unknown_owner.Hello());
}

TEST_F(DeviceProgramTest, WmCloseSigtermAndSigintAllCloseOnceAndStopRemovesSocketAndClaim) {
  struct Case {
    const char* name;
    int signal;  // 0: WM_CLOSE
  } cases[] = {{"WM_CLOSE", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    DeviceProgramOptions options;
    options.title = "骨架测试";
    options.stop_on_signals = true;
    DeviceProgram program(options);
    std::promise<void> closed;
    int calls = 0;
    std::vector<platform::WindowMessage> others;
    program.SetCloseHandler([&] {
      if (++calls == 1) closed.set_value();
    });
    program.SetMessageHandler([&](const platform::WindowMessage& m) { others.push_back(m); });
    ASSERT_EQ(program.Start(), DeviceProgram::StartResult::kRunning);
    const platform::Hwnd window = program.Window();
    EXPECT_EQ(platform::FindWindowByTitle("骨架测试"), window);

    if (c.signal == 0) {
      ASSERT_TRUE(platform::PostMessage(window, WM_CLOSE, 0, 0));
      ASSERT_TRUE(platform::PostMessage(window, WM_CLOSE, 0, 0));
    } else {
      ::raise(c.signal);
      ::raise(c.signal);
    }
    ASSERT_EQ(closed.get_future().wait_for(kWait), std::future_status::ready);
    program.WaitForClose();
    EXPECT_TRUE(program.CloseRequested());
    program.Stop();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(others.empty());
    EXPECT_FALSE(platform::IsWindow(window));
    EXPECT_EQ(platform::FindWindowByTitle("骨架测试"), 0u);
    // The program gives the signals back as it found them.
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

TEST_F(DeviceProgramTest, OtherMessagesReachTheHandlerInOrder) {
  DeviceProgram program({});
  std::vector<platform::WindowMessage> seen;
  std::promise<void> both;
  program.SetMessageHandler([&](const platform::WindowMessage& m) {
    seen.push_back(m);
    if (seen.size() == 2) both.set_value();
  });
  program.Start();
  platform::PostMessage(program.Window(), WM_BACKOFFICE, 0, 3);
  platform::PostMessage(program.Window(), WM_NEW_OWNER, 77, 0);
  ASSERT_EQ(both.get_future().wait_for(kWait), std::future_status::ready);
  program.Stop();
  EXPECT_EQ(seen, (std::vector<platform::WindowMessage>{{WM_BACKOFFICE, 0, 3}, {WM_NEW_OWNER, 77, 0}}));
}

TEST_F(DeviceProgramTest, SecondStartFollowsTheProgramsRule) {
  struct Case {
    SecondStart rule;
    platform::Hwnd second_owner;
    bool second_runs;
    bool new_owner_posted;
  } cases[] = {
      {SecondStart::kRunsBeside, 0, true, false},
      {SecondStart::kEnds, 55, false, false},
      {SecondStart::kHandsOver, 55, false, true},
      {SecondStart::kHandsOver, 0, false, false},  // no handle to hand over: ends without posting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rule));
    DeviceProgramOptions options;
    options.title = "无线点菜机管理";
    options.second_start = c.rule;
    DeviceProgram first(options);
    std::vector<platform::WindowMessage> seen;
    std::promise<void> marker;  // posted after the second start: once it arrives, so did all before it
    first.SetMessageHandler([&](const platform::WindowMessage& m) {
      if (m.message == 0x7777)
        marker.set_value();
      else
        seen.push_back(m);
    });
    ASSERT_EQ(first.Start(), DeviceProgram::StartResult::kRunning);

    options.back_office = c.second_owner;
    DeviceProgram second(options);
    EXPECT_EQ(second.Start() == DeviceProgram::StartResult::kRunning, c.second_runs);
    EXPECT_EQ(second.Window() != 0, c.second_runs);
    EXPECT_EQ(platform::FindWindowByTitle("无线点菜机管理"), first.Window());
    platform::PostMessage(first.Window(), 0x7777, 0, 0);
    ASSERT_EQ(marker.get_future().wait_for(kWait), std::future_status::ready);
    first.Stop();
    const bool posted = !seen.empty() && seen.front() == platform::WindowMessage{WM_NEW_OWNER, 55, 0};
    EXPECT_EQ(posted, c.new_owner_posted);
  }
}

TEST_F(DeviceProgramTest, NewerCopyTakesOverAndTheRunningCopyCloses) {
  platform::ManualClock clock;
  DeviceProgramOptions options;
  options.title = "无线点菜机管理";
  options.second_start = SecondStart::kTakesOver;
  options.takeover_event = "__VY_MUTEXT";
  options.clock = &clock;
  DeviceProgram first(options);
  std::promise<void> first_closed;
  first.SetCloseHandler(Signals(first_closed));
  std::thread starting([&] {
    clock.AwaitSleepers(1);
    clock.Advance(1s);
  });
  ASSERT_EQ(first.Start(), DeviceProgram::StartResult::kRunning);  // nobody ran: its own signal is undone
  starting.join();
  EXPECT_FALSE(first.CloseRequested());

  DeviceProgram second(options);
  std::promise<void> second_closed;
  second.SetCloseHandler(Signals(second_closed));
  auto result = std::async(std::launch::async, [&] { return second.Start(); });
  ASSERT_EQ(first_closed.get_future().wait_for(kWait), std::future_status::ready);
  first.Stop();
  clock.AwaitSleepers(1);
  clock.Advance(1s);
  ASSERT_EQ(result.get(), DeviceProgram::StartResult::kRunning);
  EXPECT_EQ(platform::FindWindowByTitle("无线点菜机管理"), second.Window());
  EXPECT_FALSE(second.CloseRequested());
}

TEST(DailyLogTest, FileNameFollowsTheProgramsPatternByDay) {
  testsupport::TempFolder folder("daily_log");
  DailyLog log(folder.path(), "MORLUND%Y%m%d.log", false);
  const auto name_of = [](std::time_t t) { return FormatLocalTime("MORLUND%Y%m%d.log", t); };
  const std::time_t now = std::time(nullptr);
  log.WriteLog("一行\r\n两行");
  const fs::path today = log.CurrentFile();
  // Around midnight the day may turn between the two readings of the clock.
  if (today.filename() != name_of(now)) GTEST_SKIP() << "the day turned";
  EXPECT_EQ(today, folder.path() / "log" / name_of(now));
  EXPECT_EQ(log.FileOfDay(1).filename(), name_of(now - 24 * 3600));
  EXPECT_EQ(platform::ReadWholeFile(today), "一行  两行\r\n");
}

}  // namespace
}  // namespace shared
