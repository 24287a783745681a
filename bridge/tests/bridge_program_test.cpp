// Pellgrin's start and stop without a window: the command line and the second start, the exchange folder's
// faults, the greeting, and the back office's messages handed to the window's thread.
#include "bridge/core/bridge_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/tests/bridge_fixture.h"
#include "platform/post_queue.h"
#include "platform/window_claim.h"
#include "testsupport/temp_folder.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs BridgeProgram itself on the fixture's clock, ports and events. The fixture's own bridge_ is
// never started here; the tests use the bridge inside the program they make.
class BridgeProgramTest : public BridgeFixture {
 protected:
  std::unique_ptr<BridgeProgram> Make(const std::string& argument) {
    // With the manual clock and the fake ports passed in, the program's timers move only when a
    // test runs them, and no real device is opened.
    return std::make_unique<BridgeProgram>(program(), argument, BridgeProgramOptions{&clock_, &ports_});
  }
  // The handle as decimal text, the form in which the program gets it on its command line.
  std::string Office() const { return std::to_string(back_office_window_->handle()); }
  // A program that claimed its place and stands behind `events_`, its messages going through `queue_`.
  std::unique_ptr<BridgeProgram> Attached() {
    auto running = Make(Office());
    // An empty result means that the program may run. The claim comes before Attach, as main
    // claims before it builds the window.
    EXPECT_FALSE(running->Claim());
    running->Attach(queue_, events_);
    return running;
  }
  // The window's thread: runs what the receive thread hands over until `done` holds.
  template <typename Done>
  bool RunWindowUntil(Done done) {
    // Uses real time, because messages come from a real receive thread that the manual clock does
    // not drive. The 10 seconds only keep a failing test from hanging.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      queue_.WaitAndRun(20ms);
    }
    return true;
  }
  std::vector<std::string> TxtFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(txt())) names.push_back(entry.path().filename().string());
    return names;
  }

  platform::PostQueue queue_;  // the window's queue outlives every program of a test
};

TEST_F(BridgeProgramTest, StartsThatDoNotRunEndTouchingNoFile) {
  // An end without text is one that main turns into an exit status without reporting anything.
  const StartEnd silent{};
  const StartEnd no_handle{2, "“abc”不是有效的后台窗口句柄（十进制整数）"};
  const struct {
    const char* name;
    bool copy_runs;
    std::string argument;
    StartEnd end;
  } cases[] = {
      {"no number", false, "abc", no_handle},
      {"no number while a copy runs", true, "abc", silent},
      {"second start", true, Office(), silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so a running copy gives up its place before the next case begins.
    std::unique_ptr<BridgeProgram> running;
    if (c.copy_runs) {
      running = Make(Office());
      ASSERT_FALSE(running->Claim());
    }
    const auto holder = platform::FindWindowByTitle(kWindowTitle);
    // The refused program is a temporary and is gone after this statement. The checks below
    // therefore also cover its destruction, which must not take the place from the running copy.
    const auto end = Make(c.argument)->Claim();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, c.end);
    EXPECT_EQ(TxtFiles(), std::vector<std::string>{});
    EXPECT_EQ(platform::FindWindowByTitle(kWindowTitle), holder);  // a running copy keeps its place
  }
  // "0" runs: the back office is learned from its first message.
  EXPECT_FALSE(Make("0")->Claim());
}

TEST_F(BridgeProgramTest, MessageFolderThatCannotBeMadeEndsTheStartWithStatusOne) {
  // A plain file stands where a folder would be needed, so "file/winmsg" cannot be created. The
  // back office's window was made earlier, in the fixture's usual folder, and its handle stays
  // usable as the argument.
  ASSERT_TRUE(platform::WriteFileAtomic(temp_.path() / "file", ""));
  testsupport::ScopedEnv env;
  env.Set("WINMSG_DIR", (temp_.path() / "file" / "winmsg").string());
  const auto end = Make(Office())->Claim();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 1);
  EXPECT_TRUE(end->text.starts_with("启动失败：")) << end->text;
  EXPECT_EQ(TxtFiles(), std::vector<std::string>{});
}

TEST_F(BridgeProgramTest, StartMakesTheFilesStartsTheStationsAndGreetsTheBackOffice) {
  WriteTxt("JZ.txt", "01 05 /dev/fake1\r\n");
  // Only JZ.txt and an old log exist beforehand: Start has to create an empty DCJ.txt and empty
  // the log.
  WriteTxt("logfile.txt", "earlier run\r\n");
  auto bridge = Attached();
  EXPECT_TRUE(bridge->Start());
  EXPECT_EQ(ReadTxt("DCJ.txt"), std::optional<std::string>(""));
  EXPECT_EQ(ReadTxt("logfile.txt"), std::optional<std::string>(""));
  const auto hello = back_office_window_->Receive(10s);
  ASSERT_TRUE(hello);
  // The greeting carries the program's window handle in both parameters, which tells the back
  // office where to send its messages.
  EXPECT_EQ(*hello, (platform::WindowMessage{shared::WM_BACKOFFICE, bridge->Window(), bridge->Window()}));
  // The port opens after 30 ms and the query follows 100 ms later, so 130 ms is just enough for
  // both.
  RunTimersFor(bridge->timers(), clock_, 130ms);
  EXPECT_EQ(ports_.opened[1], "/dev/fake1");
  EXPECT_EQ(ports_.Sent(1, "AA400000BB").size(), 1u);
}

TEST_F(BridgeProgramTest, ExchangeFolderFaultIsShownLoggedAndSaidThenItGoesOnWithoutStations) {
  const struct {
    const char* name;
    std::function<void()> make;
    std::string says;
  } cases[] = {
      {"missing", [this] { fs::remove_all(txt()); }, "找不到交换文件夹 " + txt().string()},
      {"log cannot be written",
       [this] {
         WriteTxt("JZ.txt", "01 05 /dev/fake1\r\n");
         // Makes logfile.txt a folder with another folder inside, so it can neither be opened for
         // writing nor simply replaced. JZ.txt does name a station, which shows that the fault,
         // not a lack of stations, keeps the port closed.
         fs::create_directories(txt() / "logfile.txt" / "in the way");
       },
       "logfile.txt写入失败: " + (txt() / "logfile.txt").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty exchange folder, since the one before may have removed it or
    // left its obstacle there.
    fs::remove_all(txt());
    fs::create_directories(txt());
    c.make();
    // The records are shared by all cases; without a reset the counts of one message and one close
    // request would fail in the second case.
    events_ = RecordingEvents{};
    ports_.opened.clear();
    auto bridge = Attached();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bridge->Start());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("Pellgrin: " + c.says)) << err;
    ASSERT_EQ(events_.messages.size(), 1u);
    EXPECT_TRUE(events_.messages[0].starts_with(c.says)) << events_.messages[0];
    EXPECT_EQ(events_.Count(events_.messages[0]), 1);  // on the monitor page too
    // One second is far beyond the 30 ms after which a configured port would be opened.
    RunTimersFor(bridge->timers(), clock_, 1s);
    EXPECT_TRUE(ports_.opened.empty());
    // It goes on: greeted, and the back office's close still ends it.
    const auto hello = back_office_window_->Receive(10s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->lparam, bridge->Window());
    platform::PostMessage(bridge->Window(), shared::WM_BACKOFFICE, 0, shared::BO_CLOSING);
    EXPECT_TRUE(RunWindowUntil([this] { return events_.close_requests == 1; }));
  }
}

TEST_F(BridgeProgramTest, BackOfficeMessagesReachTheBridgeOnTheWindowsThreadAndStopLetsGo) {
  WriteTxt("JZ.txt", "");
  auto bridge = Attached();
  ASSERT_TRUE(bridge->Start());
  // Kept in a variable because it is checked again after Stop, when the window must be gone.
  const platform::Hwnd window = bridge->Window();
  for (const std::int64_t lparam : {shared::BO_SHOW, shared::BO_DOWNLOAD_DATA, std::int64_t{1}}) {
    platform::PostMessage(window, shared::WM_BACKOFFICE, 0, lparam);
  }
  platform::PostMessage(window, shared::WM_BACKOFFICE, 0, shared::BO_CLOSING);
  // Posted last on purpose: the test waits for this one alone and relies on messages arriving in
  // the order posted, so by then the others have been handled.
  platform::PostMessage(window, shared::WM_CLOSE, 0, 0);
  ASSERT_TRUE(RunWindowUntil([this] { return events_.ends == 1; }));
  EXPECT_EQ(events_.shown, 1);
  EXPECT_EQ(events_.Count("收到用户消息。。。"), 1);  // the reply notice; the download echo is ignored
  EXPECT_EQ(events_.close_requests, 1);
  EXPECT_EQ(bridge->bridge().back_office(), 0u);  // BO_CLOSING: no back office to wait for

  // After Stop the title must be free again as well, because a later start looks for it to decide
  // whether a copy is running.
  bridge->Stop();
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_EQ(platform::FindWindowByTitle(kWindowTitle), 0u);
}

}  // namespace
}  // namespace bridge
