#include "termmanager/core/terminal_manager.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "shared/back_office.h"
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
      return true;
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

}  // namespace
}  // namespace termmanager
