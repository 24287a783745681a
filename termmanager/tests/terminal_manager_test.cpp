#include "termmanager/core/terminal_manager.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/reply_screens.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {

namespace fs = std::filesystem;

struct Post {
  platform::Hwnd to;
  std::uint32_t message;
  std::uint64_t wparam;
  std::int64_t lparam;
  bool operator==(const Post&) const = default;
};

struct WindowEvents : TerminalEvents {
  std::vector<std::string> failures;
  void PortFailed(const std::string& message) override { failures.push_back(message); }
};

class ManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TerminalManager> Make() {
    ManagerOptions options;
    options.program_folder = temp.path();
    options.clock = &clock;
    options.msg_serv.address = "127.0.0.1";
    options.msg_serv.port = 0;
    options.open_port = [](const std::string& name,
                           std::string& error) -> std::unique_ptr<platform::SerialLine> {
      error = "no such device: " + name;
      return nullptr;
    };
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
  shared::WriteExchangeLines(temp.path() / "TXT" / fs::path("基站.TXT"), {"1 COM1", "2 COM2"});
  shared::WriteExchangeLines(temp.path() / "TXT" / fs::path("点菜机.TXT"), {"001 1", "002 2"});
  platform::WriteFileAtomic(temp.path() / "Del1.MB", "x");
  platform::WriteFileAtomic(temp.path() / "delX.mb", "x");
  platform::WriteFileAtomic(temp.path() / "Keep.MB", "x");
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
  EXPECT_EQ(manager->worker().PortNames(), (std::vector<std::string>{"COM1", "COM2"}));
  manager->Resume();  // nothing to poll: the worker blocks
  manager->SetOwner(77);
  manager->End();
  EXPECT_EQ(posts.back(), (Post{77, shared::WM_CLOSE, 0, 0}));
}

TEST_F(ManagerTest, OwnerMessages) {
  auto manager = Make();
  manager->StartUp();
  manager->SetWindow(900);
  using D = TerminalManager::Dispatch;
  EXPECT_EQ(manager->OnBackOffice(0, 3), D::kNone);  // the first message names the owner
  EXPECT_EQ(manager->Owner(), 3u);
  EXPECT_EQ(manager->OnBackOffice(0, 10), D::kLoginAnswer);
  EXPECT_EQ(manager->OnBackOffice(0, 0), D::kShortMessage);
  EXPECT_EQ(manager->OnBackOffice(0, 12), D::kNone);  // the first build drops BO_SHOW
  manager->OnNewOwner(55);
  EXPECT_EQ(posts.back(), (Post{55, shared::WM_BACKOFFICE, 900, 900}));
  manager->OnNewOwner(0);
  EXPECT_EQ(posts.size(), 1u);
}

TEST_F(ManagerTest, StoredIntervalAppliesAndEditsAreSaved) {
  ASSERT_TRUE(SaveInterval(temp.path() / "Basilon.dat", 45));
  auto manager = Make();
  manager->StartUp();
  EXPECT_EQ(manager->IntervalSetting(), 45);
  EXPECT_EQ(manager->link().Interval(), 45);
  EXPECT_EQ(manager->EditInterval("25"), IntervalEdit::kBelowMinimum);
  EXPECT_EQ(manager->EditInterval("90"), IntervalEdit::kStored);
  EXPECT_EQ(manager->link().Interval(), 90);
  EXPECT_EQ(LoadInterval(temp.path() / "Basilon.dat"), 90);
}

TEST_F(ManagerTest, DownloadRefusals) {
  auto manager = Make();
  manager->StartUp();
  using S = TerminalManager::DownloadStart;
  EXPECT_EQ(manager->StartOrStopDownload("COM1", {}, {502}), S::kNoTerminals);
  EXPECT_EQ(manager->StartOrStopDownload("COM1", {"001"}, {}), S::kNoTables);
  manager->worker().SetState(WorkerState::kLinkTest);
  EXPECT_EQ(manager->StartOrStopDownload("COM1", {"001"}, {502}), S::kTestRunning);
}

// One terminal on COM1 behind the manager's own worker thread, in virtual time that moves a millisecond
// whenever the worker waits; the back office answers BO_SLOT as `slot_post` says.
struct OneTerminalManager {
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
    for (std::chrono::milliseconds spent{0}; spent <= limit; ++spent) {
      {
        std::lock_guard lock(station.mutex());
        if (!terminal->replies().empty()) return true;
      }
      clock.AwaitSleepers(1);
      clock.Advance(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::string Reply() {
    std::lock_guard lock(station.mutex());
    return terminal->replies().at(0).Text();
  }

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

}  // namespace
}  // namespace termmanager
