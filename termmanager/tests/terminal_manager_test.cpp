/*
 * Runs the terminal manager from start to end at three depths. ManagerTest calls it directly, with
 * ports that fail to open and posts that are only recorded. OneTerminalManager adds the worker
 * thread and one simulated terminal, in virtual time that the test moves on. ManagerProgramTest
 * uses real time, a window of the manager's own and a simulated back office, to show which thread
 * handles which message. In all of them the exchange files have to be in place before StartUp, and
 * uploads are queued under the station's mutex because the worker uses the station as well.
 */
#include "termmanager/core/terminal_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <tuple>

#include "back_office_sim/back_office_sim.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/window_claim.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/reply_screens.h"
#include "testsupport/eventually.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {

namespace fs = std::filesystem;

// The defaulted comparison lets a test check all four fields of a post in one EXPECT_EQ.
struct Post {
  platform::Hwnd to;
  std::uint32_t message;
  std::uint64_t wparam;
  std::int64_t lparam;
  bool operator==(const Post&) const = default;
};

// Keeps the text of a notice and drops its first argument, so tests can check only the text.
struct WindowEvents : TerminalEvents {
  std::vector<std::string> failures;
  std::vector<std::string> notices;
  void PortFailed(const std::string& message) override { failures.push_back(message); }
  void Notice(const std::string&, const std::string& text) override { notices.push_back(text); }
};

// The manager's callbacks write into `posts` and its events into `events`. Each test holds the
// manager in a local variable, which is gone before these members are.
class ManagerTest : public ::testing::Test {
 protected:
  // Does not start the manager: a test can put files in the folder first and then call StartUp.
  // Port 0 on the loopback address asks the system for a free port, so no fixed port has to be
  // available.
  std::unique_ptr<TerminalManager> Make() {
    ManagerOptions options;
    options.program_folder = temp.path();
    options.clock = &clock;
    options.msg_serv.address = "127.0.0.1";
    options.msg_serv.port = 0;
    // No port ever opens, so a worker built from these options has no line to poll.
    options.open_port = [](const std::string& name,
                           std::string& error) -> std::unique_ptr<platform::SerialLine> {
      error = "no such device: " + name;
      return nullptr;
    };
    // Records the post and reports it as delivered, whatever the window number; 77 or 55 need not
    // exist.
    options.post = [this](platform::Hwnd to, std::uint32_t m, std::uint64_t w, std::int64_t l) {
      posts.push_back({to, m, w, l});
      return platform::PostResult::kPosted;
    };
    return std::make_unique<TerminalManager>(options, events);
  }
  testsupport::TempFolder temp{"manager"};
  platform::ManualClock clock;
  WindowEvents events;
  std::vector<Post> posts;
};

TEST_F(ManagerTest, StartUpDeletesDelFilesAndReportsFailedPorts) {
  fs::create_directories(temp.path() / "TXT");
  // These lines pair a station number with a port; the next file pairs a terminal number with a
  // station number. So terminal 001 belongs to COM1 and 002 to COM2.
  shared::WriteExchangeLines(temp.path() / "TXT" / fs::path("基站.TXT"), {"1 COM1", "2 COM2"});
  shared::WriteExchangeLines(temp.path() / "TXT" / fs::path("点菜机.TXT"), {"001 1", "002 2"});
  platform::WriteFileAtomic(temp.path() / "Del1.MB", "x");
  platform::WriteFileAtomic(temp.path() / "delX.mb", "x");
  platform::WriteFileAtomic(temp.path() / "Keep.MB", "x");
  // Matches the name pattern but is a folder, and has to survive; delX.mb above shows that the
  // pattern ignores case.
  fs::create_directories(temp.path() / "DelDir.MB");
  auto manager = Make();
  manager->StartUp();
  EXPECT_FALSE(fs::exists(temp.path() / "Del1.MB"));
  EXPECT_FALSE(fs::exists(temp.path() / "delX.mb"));
  EXPECT_TRUE(fs::exists(temp.path() / "Keep.MB"));
  EXPECT_TRUE(fs::exists(temp.path() / "DelDir.MB"));
  EXPECT_EQ(events.failures,
            (std::vector<std::string>{"打开通信端口(COM1)错误!", "打开通信端口(COM2)错误!"}));
  EXPECT_TRUE(fs::exists(temp.path() / "Basilon.txt"));
  // Ports that failed to open are still listed by the worker.
  EXPECT_EQ(manager->worker().PortNames(), (std::vector<std::string>{"COM1", "COM2"}));
  manager->Resume();  // nothing to poll: the worker blocks
  // Has to come before End: the closing message goes to the owner known at that moment.
  manager->SetOwner(77);
  manager->End();
  EXPECT_EQ(posts.back(), (Post{77, shared::WM_CLOSE, 0, 0}));
}

TEST_F(ManagerTest, OwnerMessages) {
  auto manager = Make();
  manager->StartUp();
  manager->SetWindow(900);
  using D = TerminalManager::Dispatch;
  // While there is no owner, the last argument is taken as a window handle, here 3. From then on
  // the same argument is a code: 10 asks for the login answer, 0 for a short message.
  EXPECT_EQ(manager->OnBackOffice(0, 3), D::kNone);  // the first message names the owner
  EXPECT_EQ(manager->Owner(), 3u);
  EXPECT_EQ(manager->OnBackOffice(0, 10), D::kLoginAnswer);
  EXPECT_EQ(manager->OnBackOffice(0, 0), D::kShortMessage);
  EXPECT_EQ(manager->OnBackOffice(0, 12), D::kNone);  // the first build drops BO_SHOW
  // A new owner is greeted with the manager's own window, 900, in both parameters.
  manager->OnNewOwner(55);
  EXPECT_EQ(posts.back(), (Post{55, shared::WM_BACKOFFICE, 900, 900}));
  manager->OnNewOwner(0);
  // Counts the posts of the whole test: neither StartUp, nor the owner named by the first message,
  // nor owner 0 caused one.
  EXPECT_EQ(posts.size(), 1u);
}

TEST_F(ManagerTest, StoredIntervalAppliesAndEditsAreSaved) {
  ASSERT_TRUE(SaveInterval(temp.path() / "Basilon.dat", 45));
  auto manager = Make();
  manager->StartUp();
  // The stored value has to reach both the setting and the link, which uses it for its timing; the
  // edits below are checked on the link too.
  EXPECT_EQ(manager->IntervalSetting(), 45);
  EXPECT_EQ(manager->link().Interval(), 45);
  EXPECT_EQ(manager->EditInterval("25"), IntervalEdit::kBelowMinimum);
  EXPECT_EQ(manager->EditInterval("90"), IntervalEdit::kStored);
  EXPECT_EQ(manager->link().Interval(), 90);
  EXPECT_EQ(LoadInterval(temp.path() / "Basilon.dat"), 90);
  EXPECT_TRUE(events.notices.empty());
  // A value that cannot be saved holds for this run, and the operator and the log are told.
  fs::remove(temp.path() / "Basilon.dat");
  // A folder under the file's name makes the save fail, whatever the rights of the user running
  // the test.
  fs::create_directories(temp.path() / "Basilon.dat");
  EXPECT_EQ(manager->EditInterval("120"), IntervalEdit::kStored);
  EXPECT_EQ(manager->link().Interval(), 120);
  ASSERT_EQ(events.notices.size(), 1u);
  EXPECT_TRUE(events.notices[0].starts_with("设置文件不能写入")) << events.notices[0];
  const std::string log = platform::ReadWholeFile(temp.path() / "Basilon.txt").value_or("");
  // The notice is compared as UTF-8, but the log is written in GBK, so the same words have to be
  // converted before the search.
  EXPECT_NE(log.find(shared::Utf8ToGbk("设置文件不能写入")), std::string::npos);
}

TEST_F(ManagerTest, DownloadRefusals) {
  auto manager = Make();
  manager->StartUp();
  using S = TerminalManager::DownloadStart;
  EXPECT_EQ(manager->StartOrStopDownload("COM1", {}, {502}), S::kNoTerminals);
  EXPECT_EQ(manager->StartOrStopDownload("COM1", {"001"}, {}), S::kNoTables);
  // Terminals and tables are both given in the next call, so only the running link test can refuse
  // it.
  manager->worker().SetState(WorkerState::kLinkTest);
  EXPECT_EQ(manager->StartOrStopDownload("COM1", {"001"}, {502}), S::kTestRunning);
}

// One terminal on COM1 behind the manager's own worker thread, in virtual time that moves a millisecond
// whenever the worker waits; the back office answers BO_SLOT as `slot_post` says.
struct OneTerminalManager {
  // Writes the files first, since StartUp reads them, and leaves the worker unstarted. A test can
  // then queue uploads or spoil files before it calls Resume.
  explicit OneTerminalManager(platform::PostResult slot_post) {
    const fs::path txt = temp.path() / "TXT";
    fs::create_directories(txt);
    shared::WriteExchangeLines(txt / fs::path("基站.TXT"), {"1 COM1"});
    shared::WriteExchangeLines(txt / fs::path("点菜机.TXT"), {"007 1"});
    terminal = &station.Add(7);
    ManagerOptions options;
    options.program_folder = temp.path();
    options.clock = &clock;
    options.msg_serv.address = "127.0.0.1";
    options.msg_serv.port = 0;
    options.open_port = [this](const std::string&, std::string&) -> std::unique_ptr<platform::SerialLine> {
      return std::make_unique<terminal_sim::StationLine>(station, clock);
    };
    // Only posts with lparam 1 are counted and get the chosen result; the others pass as
    // delivered. The counter is atomic because a post may come from the worker's thread while the
    // test reads it.
    options.post = [this, slot_post](platform::Hwnd, std::uint32_t, std::uint64_t, std::int64_t lparam) {
      if (lparam != 1) return platform::PostResult::kPosted;
      ++slot_posts;
      return slot_post;
    };
    manager = std::make_unique<TerminalManager>(options, events);
    manager->StartUp();
    manager->SetOwner(77);
  }
  ~OneTerminalManager() {
    // The worker's idle sleep ends only as the time moves.
    clock.SetAutoAdvance(true);
    clock.Advance(std::chrono::milliseconds(1));
    manager->End();
  }

  // Whether terminal 7 has a reply within `limit` of virtual time.
  bool RepliedWithin(std::chrono::milliseconds limit) {
    // Each round looks for a reply, waits until the worker sleeps and then moves the clock by 1
    // ms. Time thus passes only when the worker has nothing left to do at the present moment, and
    // the result does not depend on the machine's speed. A limit of 2 s gives at most 2001 looks.
    for (std::chrono::milliseconds spent{0}; spent <= limit; ++spent) {
      {
        // Released before the wait below; a worker needing the station while this lock was held
        // could never get to sleep.
        std::lock_guard lock(station.mutex());
        if (!terminal->replies().empty()) return true;
      }
      clock.AwaitSleepers(1);
      clock.Advance(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Call it only after RepliedWithin gave true: at(0) throws when there is no reply.
  std::string Reply() {
    std::lock_guard lock(station.mutex());
    return terminal->replies().at(0).Text();
  }

  // The manager is declared last and so destroyed first, while the clock, the station and the
  // events it refers to still exist.
  testsupport::TempFolder temp{"manager_request"};
  platform::ManualClock clock;
  TerminalEvents events;
  terminal_sim::Station station;
  terminal_sim::Terminal* terminal = nullptr;
  std::atomic<int> slot_posts = 0;
  std::unique_ptr<TerminalManager> manager;
};

// A request that does not reach the back office is answered busy at once and logged in Basilon.txt.
TEST(ManagerRequestTest, RequestThatDoesNotReachTheBackOfficeIsAnsweredBusyAtOnceAndLogged) {
  // The number of posts tells how far a request got. With the window gone, the file is written and
  // one post fails; with the file unwritable, no post is tried. The 77 in the log text is the
  // owner set by OneTerminalManager.
  const struct {
    const char* name;
    platform::PostResult slot_post;
    bool writable;
    int slot_posts;
    const char* logged;
  } cases[] = {
      {"back office gone", platform::PostResult::kNoWindow, true, 1, "后台程序没有运行(窗口 77 已不存在)"},
      {"request file not written", platform::PostResult::kPosted, false, 0, "T1.TXT写入失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneTerminalManager one(c.slot_post);
    // A folder that is not empty cannot be replaced by a file of the same name, so writing the
    // request fails.
    if (!c.writable) fs::create_directories(one.temp.path() / "TXT" / "T1.TXT" / "x");
    {
      std::lock_guard lock(one.station.mutex());
      one.terminal->QueueUpload(26, "0101001");
    }
    one.manager->Resume();
    // The upload's polls take some 100 ms; a wait for the reply would take 20 s.
    ASSERT_TRUE(one.RepliedWithin(std::chrono::seconds(2)));
    EXPECT_EQ(one.Reply(), shared::Utf8ToGbk(kBusyText));
    EXPECT_EQ(one.slot_posts, c.slot_posts);
    const std::string log = platform::ReadWholeFile(one.temp.path() / "Basilon.txt").value_or("");
    EXPECT_NE(log.find(shared::Utf8ToGbk(c.logged)), std::string::npos) << shared::GbkToUtf8(log);
  }
}

// What other programs ask of the window, recorded on the window's thread (the test's, as it runs the queue).
struct WindowThreadEvents : TerminalEvents {
  // Needs no lock: the calls arrive while the test runs the queue, on the thread that also reads
  // the list.
  std::vector<std::string> seen;
  void LoginAnswered() override { seen.push_back("login"); }
  void ShowRequested() override { seen.push_back("show"); }
  void SystemCommand(std::uint64_t command) override {
    seen.push_back("syscommand " + std::to_string(command));
  }
  void CloseRequested() override { seen.push_back("close"); }
};

// The manager as the program runs it: its own window and title in the test's message folder, a simulated
// back office for an owner, terminal 7 on COM1.
class ManagerProgramTest : public ::testing::Test {
 protected:
  ManagerProgramTest() {
    // Comes before any window is created, so that the manager and the simulated offices find each
    // other in this folder and not among other programs' windows.
    env.MessagesIn(temp.path());
    fs::create_directories(program() / "TXT");
    shared::WriteExchangeLines(program() / "TXT" / fs::path("基站.TXT"), {"1 COM1"});
    shared::WriteExchangeLines(program() / "TXT" / fs::path("点菜机.TXT"), {"007 1"});
    terminal = &station.Add(7);
  }
  // A folder below temp, so that a test can delete the whole program folder without touching the
  // message folder beside it.
  fs::path program() const { return temp.path() / "program"; }
  // Stores the address of `profile`, not a copy, so the profile has to outlive the manager.
  // `clock` and `post` stay at their defaults here, unlike in the fixtures above.
  ManagerOptions Options(platform::Hwnd back_office, const BuildProfile& profile = BasilonProfile()) {
    ManagerOptions options;
    options.program_folder = program();
    options.profile = &profile;
    options.back_office = back_office;
    options.msg_serv.address = "127.0.0.1";
    options.msg_serv.port = 0;
    options.open_port = [this](const std::string&, std::string&) -> std::unique_ptr<platform::SerialLine> {
      return std::make_unique<terminal_sim::StationLine>(station, platform::RealClock());
    };
    return options;
  }
  back_office_sim::SimOptions Office() const {
    back_office_sim::SimOptions options;
    options.program_folder = program();
    return options;
  }
  // Takes the lock on each call, so it can be polled while the worker runs.
  bool Replied() {
    std::lock_guard lock(station.mutex());
    return !terminal->replies().empty();
  }

  testsupport::TempFolder temp{"manager_program"};
  testsupport::ScopedEnv env;
  terminal_sim::Station station;
  terminal_sim::Terminal* terminal = nullptr;
};

// Reply notices go from the receive thread to the worker, which a window thread busy elsewhere does not hold
// up; a new owner is taken there too, in the order of the messages. What the window shows reaches it on its
// own thread, in the order it came.
TEST_F(ManagerProgramTest, NoticesGoStraightToTheWorkerTheRestToTheWindowsThread) {
  back_office_sim::BackOfficeSim office(Office());
  back_office_sim::ReplyRule rule;
  rule.status = "OK";
  office.AddRule("ZDCX", rule);
  office.Start();
  // With this profile BO_SHOW reaches the events as "show"; the manager in OwnerMessages, made
  // with the default options, drops it.
  TerminalManager manager(Options(office.handle(), CorvellaProfile()));
  std::string failure;
  // The order matters: Claim takes window and title, ConnectWindow names the receiver and its
  // queue, StartUp reads the files and greets the owner, and Resume lets the worker poll.
  ASSERT_EQ(manager.Claim(&failure), TerminalManager::Start::kRunning) << failure;
  platform::PostQueue window_thread;
  WindowThreadEvents events;
  manager.ConnectWindow(events, window_thread);
  manager.StartUp();
  const platform::Hwnd window = office.WaitHello(std::chrono::seconds(10));
  ASSERT_NE(window, 0u);
  EXPECT_EQ(platform::FindWindowByTitle(kMainTitle), window);
  manager.Resume();

  // The window's thread runs nothing until the end of the test.
  {
    std::lock_guard lock(station.mutex());
    terminal->QueueUpload(26, "0101001");
  }
  // Request and reply both complete although window_thread has run nothing, so the notice cannot
  // have passed through its queue.
  ASSERT_TRUE(office.WaitRequest(1, std::chrono::seconds(10)));
  EXPECT_TRUE(testsupport::Eventually([&] { return Replied(); }));

  back_office_sim::BackOfficeSim second(Office());
  second.Start();
  // Written before the messages go out, so that its presence later shows whether the short message
  // has been handled.
  platform::WriteFileAtomic(program() / "TXT" / "DX.TXT", "201 007 OK\r\n");
  for (const auto& [message, wparam, lparam] :
       std::vector<std::tuple<std::uint32_t, std::uint64_t, std::int64_t>>{
           {shared::WM_BACKOFFICE, 0, shared::BO_SHORT_MESSAGE},
           {shared::WM_BACKOFFICE, 0, shared::BO_LOGIN},
           {shared::WM_BACKOFFICE, 0, shared::BO_SHOW},
           {shared::WM_SYSCOMMAND, shared::SC_RESTORE, 0},
           {shared::WM_NEW_OWNER, second.handle(), 0},
           {shared::WM_CLOSE, 0, 0}}) {
    ASSERT_TRUE(platform::PostMessage(window, message, wparam, lparam));
  }
  // The new owner is fifth in the list, so the short message, first in it, has already been
  // received when this greeting arrives. That the file is still there shows it waiting for the
  // window's thread.
  EXPECT_EQ(second.WaitHello(std::chrono::seconds(10)), window);
  EXPECT_TRUE(fs::exists(program() / "TXT" / "DX.TXT"));  // taken on the window's thread

  // Six messages were posted but four events are expected: the short message only consumes DX.TXT,
  // and the new owner was handled on the receive thread. 61728 is SC_RESTORE, 0xF120, in decimal.
  EXPECT_TRUE(testsupport::Eventually([&] {
    window_thread.RunPending();
    return events.seen.size() >= 4;
  }));
  EXPECT_EQ(events.seen, (std::vector<std::string>{"login", "show", "syscommand 61728", "close"}));
  EXPECT_FALSE(fs::exists(program() / "TXT" / "DX.TXT"));
  manager.End();
  // End gives up the title, and a post to the old handle now reports failure.
  EXPECT_EQ(platform::FindWindowByTitle(kMainTitle), 0u);
  EXPECT_EQ(platform::PostMessage(window, shared::WM_BACKOFFICE, 0, shared::BO_LOGIN), false);
}

// A start that cannot go on says why, puts it in the log and holds neither window nor title while the
// failure is shown.
TEST_F(ManagerProgramTest, StartThatCannotGoOnSaysWhyAndLetsGo) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    const char* says;
  } cases[] = {
      {"TXT is no folder",
       [](const fs::path& folder) {
         fs::remove_all(folder / "TXT");
         platform::WriteFileAtomic(folder / "TXT", "x");
       },
       "交换目录不能写入: "},
      {"settings file is a folder",
       [](const fs::path& folder) { fs::create_directories(folder / "Basilon.dat"); }, "设置文件不能读取: "},
      {"settings file too large",
       [](const fs::path& folder) {
         // One byte over 1 MiB: (1 << 20) + 1 = 1048577.
         platform::WriteFileAtomic(folder / "Basilon.dat", std::string((1u << 20) + 1, '\xA5'));
       },
       "设置文件不能读取: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new program folder with only an empty TXT in it, so that nothing
    // spoiled by the case before remains.
    fs::remove_all(program());
    fs::create_directories(program() / "TXT");
    c.prepare(program());
    TerminalManager manager(Options(4242));
    std::string failure;
    ASSERT_EQ(manager.Claim(&failure), TerminalManager::Start::kFailed);
    EXPECT_TRUE(failure.starts_with(c.says)) << failure;
    // The manager is still in scope here, so the window and title were let go by the failed Claim
    // itself and not by the destructor.
    EXPECT_EQ(platform::FindWindowByTitle(kMainTitle), 0u);
    EXPECT_EQ(testsupport::SpawnedProgram::WindowsIn(temp.path() / "winmsg"), 0);
    const std::string log = platform::ReadWholeFile(program() / "Basilon.txt").value_or("");
    EXPECT_NE(log.find(shared::Utf8ToGbk(failure)), std::string::npos) << shared::GbkToUtf8(log);
  }
  // Without TXT the manager runs, its pages empty.
  fs::remove_all(program());
  // TXT is missing here, whereas in the first case above a file took its place; only the latter
  // stops the start.
  fs::create_directories(program());
  TerminalManager manager(Options(4242));
  std::string failure;
  EXPECT_EQ(manager.Claim(&failure), TerminalManager::Start::kRunning) << failure;
}

}  // namespace
}  // namespace termmanager
