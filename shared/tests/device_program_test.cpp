// The device-program skeleton: handles, greeting, the one close path (WM_CLOSE, SIGTERM, SIGINT), the
// second-start rules and the daily log's file names.
#include "shared/device_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/daily_log.h"
#include "shared/local_time.h"
#include "takeover_copy.h"
#include "testsupport/dead_window.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"

namespace shared {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound for real-time waits: a passing test goes on as soon as the event comes, so only a
// failing one spends the whole ten seconds.
constexpr auto kWait = 10s;

// Each test gets a folder of its own for messages, so titles and claims looked up in one test are
// not met by those of another.
class DeviceProgramTest : public ::testing::Test {
 protected:
  // Has to run before the first window or program of a test is created, or that window would
  // belong to another message folder.
  void SetUp() override { env_.MessagesIn(temp_.path()); }

  // A close handler that fulfils a promise once.
  static std::function<void()> Signals(std::promise<void>& closed) {
    // A promise accepts one value and set_value throws on the next, so a handler made here also
    // fails loudly if it is called twice.
    return [&closed] { closed.set_value(); };
  }

  // Declared before env_, so it is destroyed after it: the folder outlasts the setting that points
  // to it.
  testsupport::TempFolder temp_{"device_program"};
  testsupport::ScopedEnv env_;
};

// LParam holds the program's own window in both rounds, while WParam is 0 in the first and that
// same window in the second.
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
  // Default options name no back office, so Hello has nobody to post to and returns false although
  // the program was started.
  DeviceProgram unknown_owner({});
  unknown_owner.Start();
  EXPECT_FALSE(unknown_owner.Hello());
}

TEST_F(DeviceProgramTest, WmCloseSigtermAndSigintAllCloseOnceAndStopRemovesSocketAndClaim) {
  struct Case {
    const char* name;
    int signal;  // 0: WM_CLOSE
  } cases[] = {{"WM_CLOSE", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  // Every case uses the same title, so a claim left behind by one round would disturb the next.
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
    // Only the first call sets the promise. A second one then shows as calls == 2 below instead of
    // as an exception inside the handler.
    program.SetCloseHandler([&] {
      if (++calls == 1) closed.set_value();
    });
    program.SetMessageHandler([&](const platform::WindowMessage& m) { others.push_back(m); });
    ASSERT_EQ(program.Start(), DeviceProgram::StartResult::kRunning);
    const platform::Hwnd window = program.Window();
    EXPECT_EQ(platform::FindWindowByTitle("骨架测试"), window);

    if (c.signal == 0) {
      // The request is made twice, here and in the signal branch, to show that a repeated close
      // does not call the handler again.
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
    // WM_CLOSE is used up by the close path and must not also turn up at the message handler.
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
    // The count is taken after the push, so the promise is set once the second message is already
    // stored.
    if (seen.size() == 2) both.set_value();
  });
  program.Start();
  platform::PostMessage(program.Window(), WM_BACKOFFICE, 0, 3);
  platform::PostMessage(program.Window(), WM_NEW_OWNER, 77, 0);
  ASSERT_EQ(both.get_future().wait_for(kWait), std::future_status::ready);
  // Stopping before the comparison ends delivery, so seen no longer changes while it is read.
  program.Stop();
  EXPECT_EQ(seen, (std::vector<platform::WindowMessage>{{WM_BACKOFFICE, 0, 3}, {WM_NEW_OWNER, 77, 0}}));
}

TEST_F(DeviceProgramTest, SecondStartFollowsTheProgramsRule) {
  using Messages = std::vector<platform::WindowMessage>;
  struct Case {
    SecondStart rule;
    // No value and 0 are different cases: without a value nothing is handed over, while 0 is
    // passed on as WM_NEW_OWNER with WParam 0.
    std::optional<platform::Hwnd> second_owner;  // from the second start's command line
    bool second_runs;
    Messages running_copy_gets;
  } cases[] = {
      {SecondStart::kRunsBeside, 55, true, {}},
      {SecondStart::kEnds, 55, false, {}},
      {SecondStart::kBringsForward, std::nullopt, false, {{WM_SYSCOMMAND, SC_RESTORE, 0}}},
      {SecondStart::kHandsOver, 55, false, {{WM_NEW_OWNER, 55, 0}}},
      {SecondStart::kHandsOver, 0, false, {{WM_NEW_OWNER, 0, 0}}},  // "0" is a handle too
      {SecondStart::kHandsOver, std::nullopt, false, {}},           // no handle to hand over
  };
  for (const Case& c : cases) {
    // The trace prints the rule's number only, so the three kHandsOver rows look alike in a
    // failure; second_owner and the expected messages tell them apart.
    SCOPED_TRACE(static_cast<int>(c.rule));
    DeviceProgramOptions options;
    options.title = "无线点菜机管理";
    options.second_start = c.rule;
    DeviceProgram first(options);
    Messages seen;
    std::promise<void> marker;  // posted after the second start: once it arrives, so did all before it
    first.SetMessageHandler([&](const platform::WindowMessage& m) {
      // 0x7777 is this test's own marker and is kept out of seen, so the expected lists hold only
      // what the second start sent.
      if (m.message == 0x7777)
        marker.set_value();
      else
        seen.push_back(m);
    });
    ASSERT_EQ(first.Start(), DeviceProgram::StartResult::kRunning);

    // Set only after the first program was built, so the handle belongs to the second start alone.
    options.back_office = c.second_owner;
    DeviceProgram second(options);
    EXPECT_EQ(second.Start() == DeviceProgram::StartResult::kRunning, c.second_runs);
    // A start that gives way must not leave a window behind: its handle stays 0.
    EXPECT_EQ(second.Window() != 0, c.second_runs);
    // Holds for kRunsBeside too: the second copy runs, but the title still leads to the first.
    EXPECT_EQ(platform::FindWindowByTitle("无线点菜机管理"), first.Window());
    platform::PostMessage(first.Window(), 0x7777, 0, 0);
    ASSERT_EQ(marker.get_future().wait_for(kWait), std::future_status::ready);
    first.Stop();
    EXPECT_EQ(seen, c.running_copy_gets);
  }
}

// A start that ends for its rule touches nothing; one that runs clears what killed copies left: sockets of
// dead windows, and temporary files older than a minute in the folders the program writes, ignoring case
// ("txt" on disk is TXT). Young temporary files, other files and other folders stay.
TEST_F(DeviceProgramTest, ARunningStartRemovesWhatKilledCopiesLeftAndASecondStartTouchesNothing) {
  const fs::path folder = temp_.path() / "program";
  // Created in lower case while written_folders below says TXT, so the stale files under txt are
  // found only if case is ignored.
  for (const char* sub : {"txt/SWAP", "log", "CaipPic"}) fs::create_directories(folder / sub);
  // Two minutes is past the one-minute limit. Files written without this time are seconds old and
  // count as young.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  const auto write = [&](const fs::path& file, bool stale) {
    std::ofstream(file) << "half";
    if (stale) fs::last_write_time(file, old);
    return file;
  };
  // One stale file for each entry of written_folders: the program folder itself, TXT and TXT/SWAP.
  const fs::path stale[] = {write(folder / "Basilon.txt.tmp123", true),
                            write(folder / "txt/T1.TXT.tmp9", true),
                            write(folder / "txt/SWAP/Swap7.txt.tmp44", true)};
  // Each file misses one condition: T2 is too young, R1.TXT has no temporary suffix, tmpx does not
  // end in a number, and log and CaipPic are not among the written folders.
  const fs::path kept[] = {write(folder / "txt/T2.TXT.tmp5", false), write(folder / "txt/R1.TXT", true),
                           write(folder / "txt/T1.TXT.tmpx", true), write(folder / "log/a.log.tmp1", true),
                           write(folder / "CaipPic/p.bmp.tmp2", true)};
  // A window whose process was killed.
  ASSERT_TRUE(testsupport::LeaveDeadWindow(4321));
  const fs::path dead_socket = platform::MessageFolder() / "4321";
  // Checked first, since the later test that the socket is gone would pass for nothing if it had
  // never existed.
  ASSERT_TRUE(fs::is_socket(dead_socket));

  DeviceProgramOptions options;
  options.title = "无线点菜机系统";
  options.second_start = SecondStart::kEnds;
  options.program_folder = folder;
  // The empty entry stands for the program folder itself, where Basilon.txt.tmp123 lies.
  options.written_folders = {"", "TXT", "TXT/SWAP"};
  // A bare window with a claim on the title is enough to play the running copy; no second
  // DeviceProgram is needed.
  auto running = platform::MessageWindow::Create();
  auto claim = platform::WindowClaim::Claim(options.title, running->handle());
  DeviceProgram second(options);
  ASSERT_EQ(second.Start(), DeviceProgram::StartResult::kSecondStartEnds);
  for (const fs::path& file : stale) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(dead_socket));

  // Gives up the claim but keeps the window open, so the next start runs and must still spare the
  // socket of a living window.
  claim.reset();
  DeviceProgram first(options);
  ASSERT_EQ(first.Start(), DeviceProgram::StartResult::kRunning);
  for (const fs::path& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_FALSE(fs::exists(dead_socket));
  EXPECT_TRUE(platform::IsWindow(running->handle()));
  EXPECT_TRUE(platform::IsWindow(first.Window()));
}

TEST_F(DeviceProgramTest, NewerCopyTakesOverAndTheRunningCopyCloses) {
  platform::ManualClock clock;
  DeviceProgramOptions options;
  options.second_start = SecondStart::kTakesOver;
  options.takeover_name = testing::kTakeoverName;
  options.clock = &clock;
  DeviceProgram first(options);
  std::promise<void> first_closed;
  first.SetCloseHandler(Signals(first_closed));
  // Start sleeps on the manual clock and would block this thread for good, so another thread waits
  // for the sleeper and then moves the time on.
  std::thread starting([&] {
    clock.AwaitSleepers(1);
    clock.Advance(1s);
  });
  ASSERT_EQ(first.Start(), DeviceProgram::StartResult::kRunning);  // nobody ran: nobody told to close
  starting.join();
  EXPECT_FALSE(first.CloseRequested());

  DeviceProgram second(options);
  std::promise<void> second_closed;
  second.SetCloseHandler(Signals(second_closed));
  // Runs on its own thread because Start returns only after the clock has moved, which this thread
  // does further down.
  auto result = std::async(std::launch::async, [&] { return second.Start(); });
  // The running copy is told at once, and lets go while the new one waits.
  ASSERT_EQ(first_closed.get_future().wait_for(kWait), std::future_status::ready);
  // The first copy lets go before the clock moves, so the title is free when the second one's wait
  // ends.
  first.Stop();
  clock.AwaitSleepers(1);
  clock.Advance(1s);
  ASSERT_EQ(result.get(), DeviceProgram::StartResult::kRunning);
  EXPECT_EQ(platform::FindWindowByTitle(testing::kTakeoverName), second.Window());
  EXPECT_FALSE(second.CloseRequested());
}

// Copies as processes, started together: exactly one runs on, the last to take the claim, and every other
// ends with status 0, also the copy that ran before them.
class TakeoverProcessesTest : public DeviceProgramTest {
 protected:
  using Copy = testsupport::SpawnedProgram;
  // The base sets the message folder, so it must run before test_ is created.
  void SetUp() override {
    DeviceProgramTest::SetUp();
    test_ = platform::MessageWindow::Create();  // in the test's message folder, which the copies inherit
  }
  // Each copy is given the handle of test_ to report to. The check is an EXPECT because an ASSERT
  // cannot be used in a function that returns a value.
  std::unique_ptr<Copy> StartCopy() {
    auto copy = std::make_unique<Copy>(TAKEOVER_COPY_PATH,
                                       std::vector<std::string>{std::to_string(test_->handle()), "300"},
                                       temp_.path().string());
    EXPECT_TRUE(copy->started());
    return copy;
  }
  // The window of the next copy that reports it runs.
  platform::Hwnd NextRunning() {
    const auto message = test_->Receive(kWait);
    EXPECT_TRUE(message && message->message == testing::kCopyRunning);
    return message ? platform::ParseHandle(static_cast<std::int64_t>(message->wparam)).value_or(0) : 0;
  }
  // Waits until all copies but one have ended, each with status 0; returns the one still running.
  Copy* OneLeft(std::vector<std::unique_ptr<Copy>>& copies) {
    std::vector<Copy*> running;
    const auto deadline = std::chrono::steady_clock::now() + 4 * kWait;
    do {
      // The list is rebuilt each round, so copies that have already ended are asked for their
      // status again.
      running.clear();
      for (auto& copy : copies) {
        if (const auto status = copy->WaitForExit(std::chrono::milliseconds(0))) {
          EXPECT_EQ(*status, 0);
        } else {
          running.push_back(copy.get());
        }
      }
      if (running.size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (running.size() > 1 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(running.size(), 1u);
    return running.size() == 1 ? running.front() : nullptr;
  }
  void ExpectSurvivorIsTheClaimsHolder(Copy* survivor) {
    ASSERT_NE(survivor, nullptr);
    const platform::Hwnd holder = platform::FindWindowByTitle(testing::kTakeoverName);
    ASSERT_NE(holder, 0u);
    // The holder reports that it runs (copies told to close may have reported before it).
    platform::Hwnd reported = 0;
    // Drops reports of copies that have since closed until the holder's own comes up. A 0 from
    // NextRunning ends the loop, and the check below then fails.
    while (reported != holder && (reported = NextRunning()) != 0) {
    }
    EXPECT_EQ(reported, holder);
    ASSERT_TRUE(platform::PostMessage(holder, WM_CLOSE, 0, 0));
    EXPECT_EQ(survivor->WaitForExit(kWait), 0);
  }

  std::unique_ptr<platform::MessageWindow> test_;
};

TEST_F(TakeoverProcessesTest, OfCopiesStartedTogetherOnlyTheLastRunsOn) {
  std::vector<std::unique_ptr<Copy>> copies;
  for (int i = 0; i < 5; ++i) copies.push_back(StartCopy());
  ExpectSurvivorIsTheClaimsHolder(OneLeft(copies));
}

TEST_F(TakeoverProcessesTest, CopiesStartedTogetherBesideARunningOneLeaveOne) {
  std::vector<std::unique_ptr<Copy>> copies;
  copies.push_back(StartCopy());
  // Waits until the first copy reports, so that it really runs before the five others start.
  ASSERT_NE(NextRunning(), 0u);
  for (int i = 0; i < 5; ++i) copies.push_back(StartCopy());
  Copy* survivor = OneLeft(copies);
  // This also passes for a null survivor, which the next call catches.
  EXPECT_NE(survivor, copies.front().get());
  ExpectSurvivorIsTheClaimsHolder(survivor);
}

TEST(DailyLogTest, FileNameFollowsTheProgramsPatternByDay) {
  testsupport::TempFolder folder("daily_log");
  DailyLog log(folder.path(), "MORLUND%Y%m%d.log", false);
  const auto name_of = [](std::time_t t) { return FormatLocalTime("MORLUND%Y%m%d.log", t); };
  // Read before the log is written, so that a turn of the day in between shows as a different file
  // name.
  const std::time_t now = std::time(nullptr);
  log.WriteLog("一行\r\n两行");
  const fs::path today = log.CurrentFile();
  // Around midnight the day may turn between the two readings of the clock.
  if (today.filename() != name_of(now)) GTEST_SKIP() << "the day turned";
  EXPECT_EQ(today, folder.path() / "log" / name_of(now));
  EXPECT_EQ(log.FileOfDay(1).filename(), name_of(now - 24 * 3600));
  // CR and LF each become one space, hence the two spaces, and a single line end closes the entry:
  // one call gives one line in the file.
  EXPECT_EQ(platform::ReadWholeFile(today), "一行  两行\r\n");
}

}  // namespace
}  // namespace shared
