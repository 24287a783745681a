// The real Basilon program with the back-office simulator and terminals behind a station on a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "back_office_sim/back_office_sim.h"
#include "platform/files.h"
#include "platform/window_claim.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "terminal_sim/pty_station.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BasilonTest : public ::testing::Test {
 protected:
  BasilonTest() {
    env_.MessagesIn(temp_.path())
        .Set("QT_QPA_PLATFORM", "offscreen")
        .Set("SERIAL_PORT_DIR", ports().string())
        .Set("TERMMANAGER_MSG_ADDRESS", "127.0.0.1")
        .Set("TERMMANAGER_MSG_PORT", "0");
    fs::create_directories(program() / "TXT");
    fs::create_directories(ports());
    fs::copy_file(BASILON_PATH, program() / "Basilon", fs::copy_options::overwrite_existing);
    shared::WriteExchangeLines(program() / "TXT" / fs::path("基站.TXT"), {"1 COM1"});
    shared::WriteExchangeLines(program() / "TXT" / fs::path("点菜机.TXT"), {"005 1", "007 1"});
    shared::WriteExchangeLines(program() / "TXT" / fs::path("酒店名称.TXT"), {"ABC"});
    t5_ = &station_.Add(5);
    t7_ = &station_.Add(7);
  }
  fs::path program() const { return temp_.path() / "program"; }
  fs::path ports() const { return temp_.path() / "ports"; }
  back_office_sim::SimOptions Office() const {
    back_office_sim::SimOptions options;
    options.program_folder = program();
    return options;
  }
  void StartManager(back_office_sim::BackOfficeSim& office) {
    pty_.Start();
    office.Start();
    std::string error;
    ASSERT_TRUE(office.StartDevice(program() / "Basilon", {}, &error)) << error;
    ASSERT_NE(office.WaitHello(10s), 0u);
  }
  template <typename F>
  bool WaitFor(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(station_.mutex());
        if (done()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool Received(const back_office_sim::BackOfficeSim& office, const std::string& what) {
    for (const auto& e : office.events())
      if (e.kind == back_office_sim::Event::Kind::kReceived && e.text.find(what) != std::string::npos)
        return true;
    return false;
  }

  testsupport::TempFolder temp_{"basilon"};
  testsupport::ScopedEnv env_;
  terminal_sim::Station station_;
  terminal_sim::Terminal* t5_ = nullptr;
  terminal_sim::Terminal* t7_ = nullptr;
  terminal_sim::PtyStation pty_{station_, ports() / "COM1"};
};

TEST_F(BasilonTest, RequestGoesToTheBackOfficeAndTheScreensComeBack) {
  back_office_sim::BackOfficeSim office(Office());
  back_office_sim::ReplyRule rule;
  rule.status = shared::Utf8ToGbk("桌台0101 合计 88.00");
  office.AddRule("ZDCX", rule);
  // What a copy killed while it rewrote its log and a request file left behind.
  const fs::path left[] = {program() / "Basilon.txt.tmp4711", program() / "TXT" / "T1.TXT.tmp815"};
  for (const fs::path& file : left) {
    ASSERT_TRUE(platform::WriteFileAtomic(file, "half"));
    fs::last_write_time(file, fs::file_time_type::clock::now() - 2min);
  }
  StartManager(office);
  for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  const auto hello = office.events();
  {
    std::lock_guard lock(station_.mutex());
    t7_->QueueUpload(26, "0101001", 4);
  }
  const auto request = office.WaitRequest(1, 10s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->lines, (std::vector<std::string>{"ZDCX 007", "0101001"}));
  ASSERT_TRUE(WaitFor([&] { return !t7_->replies().empty(); }));
  {
    std::lock_guard lock(station_.mutex());
    EXPECT_EQ(t7_->replies()[0].Text().substr(0, 20), shared::Utf8ToGbk("桌台0101 合计 88.00 "));
  }
  // BO_HELLO carries our window in both parameters.
  const std::string window = std::to_string(office.device_window());
  EXPECT_TRUE(Received(office, "wParam=" + window + " lParam=" + window));
  // A second start only brings the first forward and ends.
  EXPECT_EQ(std::system(((program() / "Basilon").string() + " 123").c_str()), 0);
  ASSERT_EQ(::kill(office.device_pid(), SIGTERM), 0);
  EXPECT_EQ(office.WaitDevice(10s), 0);
  EXPECT_TRUE(Received(office, "WM_CLOSE"));
  EXPECT_EQ(platform::FindWindowByTitle("无线点菜机管理"), 0u);
}

TEST_F(BasilonTest, CloseDuringTheReplyWaitEndsAtOnce) {
  back_office_sim::BackOfficeSim office(Office());
  back_office_sim::ReplyRule silent;
  silent.answer = false;
  office.AddRule("ZDCX", silent);
  StartManager(office);
  {
    std::lock_guard lock(station_.mutex());
    t5_->QueueUpload(26, "0101001");
  }
  ASSERT_TRUE(office.WaitRequest(1, 10s));
  std::this_thread::sleep_for(100ms);  // the worker now waits for the reply
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::PostMessage(office.device_window(), shared::WM_CLOSE, 0, 0));
  EXPECT_EQ(office.WaitDevice(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  EXPECT_TRUE(Received(office, "WM_CLOSE"));
}

TEST_F(BasilonTest, ArgumentRules) {
  for (const char* arguments : {"", " x12"}) {
    const int code = std::system(((program() / "Basilon").string() + arguments + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(code));
    EXPECT_EQ(WEXITSTATUS(code), 2) << arguments;
  }
  EXPECT_FALSE(fs::exists(program() / "Basilon.txt"));
}

}  // namespace
