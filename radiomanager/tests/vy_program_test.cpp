// VY as a program: the real binary in a program folder of its own, with the stand-in device library,
// played by script lines, and the simulated back office.
#include "radiomanager/core/vy_program.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "back_office_sim/back_office_sim.h"
#include "platform/files.h"
#include "platform/process.h"
#include "radiomanager/tests/packed_order.h"
#include "shared/daily_log.h"
#include "shared/gbk.h"
#include "testsupport/eventually.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"
#include "vysdk_stub/stub_control.h"

namespace radiomanager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class VyProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "TXT");
    fs::copy_file(VY_PATH, folder_ / "VY");
    fs::copy_file(VYSDK_STUB_PATH, folder_ / "VYSDK_KELD.so");
    Write("TXT/基站.TXT", "1 COM1\r\n2 COM2\r\n");
    Write("TXT/点菜机.TXT", "005 1\r\n006 2\r\n");
    Write("TXT/酒店名称.TXT", "Garden\r\n");
    Write("VY.ini", "[SETTINGS]\r\nLogin=0\r\n");
    ASSERT_TRUE(
        platform::WriteFileAtomic(root_.path() / "script", "station 1 COM1 0 105\nstation 2 COM2 0 -\n"));
    Write("DebugLog.txt", "old");
    env_.MessagesIn(root_.path())
        .Set("QT_QPA_PLATFORM", "offscreen")
        .Set("VYSDK_STUB_SCRIPT", (root_.path() / "script").string())
        .Set("VYSDK_STUB_CONTROL", (root_.path() / "ctl").string())
        .Set("VYSDK_STUB_RECORD", (root_.path() / "record").string());
  }

  void Write(const std::string& utf8_name, const std::string& text) {
    ASSERT_TRUE(platform::WriteFileAtomic(folder_ / fs::path(utf8_name), text));
  }

  // One script line to the library inside VY.
  void Control(const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (root_.path() / "ctl").c_str());
    for (int i = 0; i < 500; ++i) {
      if (::sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) >=
          0) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::close(fd);
  }

  std::vector<vysdk_stub::SentPacket> Sent() {
    const auto text = platform::ReadWholeFile(root_.path() / "record").value_or("");
    return vysdk_stub::StubControl::ParseSent(platform::SplitLines(text));
  }
  bool WaitSent(int terminal, char first, std::size_t count, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::size_t n = 0;
      for (const auto& p : Sent()) n += p.terminal == terminal && !p.bytes.empty() && p.bytes[0] == first;
      if (n >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Today's and yesterday's daily log (a test may run across midnight).
  std::string DailyLogText() {
    std::string text;
    for (int day : {1, 0}) {
      text += platform::ReadWholeFile(shared::DailyLogFile(folder_, kDailyLogPattern, day)).value_or("");
    }
    return text;
  }

  struct Ended {
    std::optional<int> status;
    std::string err;
  };
  // VY started without arguments, its standard error kept; as the user nobody when `unprivileged` (root
  // writes where the mode bits say no).
  Ended RunToEnd(bool unprivileged = false) {
    const std::string program = (folder_ / "VY").string();
    const std::string err = (root_.path() / "stderr").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only calls that are safe between fork and exec.
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(folder_.c_str()) != 0) ::_exit(126);
      constexpr uid_t kNobody = 65534;
      if (unprivileged && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                           ::setresuid(kNobody, kNobody, kNobody) != 0)) {
        ::_exit(126);
      }
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    Ended ended;
    if (pid < 0) return ended;
    ended.status = platform::WaitForExit(pid, 30s);
    if (!ended.status) {
      ::kill(pid, SIGKILL);
      platform::WaitForExit(pid, 10s);
    }
    ended.err = platform::ReadWholeFile(err).value_or("");
    return ended;
  }

  testsupport::TempFolder root_{"vy-program"};
  fs::path folder_ = root_.path() / "program";
  testsupport::ScopedEnv env_;
};

TEST_F(VyProgramTest, OrderToTheBackOfficeAndPagesBackThenASecondStartTakesOver) {
  back_office_sim::SimOptions options;
  options.program_folder = folder_;
  back_office_sim::BackOfficeSim sim(options);
  back_office_sim::ReplyRule dc;
  dc.status = "1";
  dc.body = {std::string(45, 'x')};
  sim.AddRule("DC", dc);
  sim.Start();
  std::string error;
  ASSERT_TRUE(sim.StartDevice(folder_ / "VY", {}, &error)) << error;
  const platform::Hwnd first = sim.WaitHello(20s);
  ASSERT_NE(first, 0u);
  EXPECT_FALSE(fs::exists(folder_ / "DebugLog.txt"));
  EXPECT_TRUE(fs::is_directory(folder_ / "TXT" / "SWAP"));

  Control("poweron 1 5");
  const auto kj = sim.WaitRequest(1, 10s);
  ASSERT_TRUE(kj);
  EXPECT_EQ(kj->lines, std::vector<std::string>{"KJ   005"});
  ASSERT_TRUE(WaitSent(5, 'Q', 1));

  const std::string record = testing::PackedOrderRecord();
  Control("order 1 5 " + vysdk_stub::StubControl::ToHex(record));
  const auto order = sim.WaitRequest(1, 10s);
  ASSERT_TRUE(order);
  ASSERT_EQ(order->lines.size(), 3u);
  EXPECT_EQ(order->lines[0], "DC   005");
  EXPECT_EQ(order->lines[2].substr(0, 19), "A01     00012    2 ");
  ASSERT_TRUE(WaitSent(5, 'U', 1));
  std::vector<std::uint8_t> page;
  for (const auto& p : Sent()) {
    if (p.terminal == 5 && p.bytes[0] == 'U') page = p.bytes;
  }
  // Reply "DC   005", "1", 45 x: five page-file lines, page 1 of 1 with four of them.
  ASSERT_EQ(page.size(), 4u + 4 * 20);
  EXPECT_EQ(page[1], 8);
  EXPECT_EQ(page[2], 1);
  EXPECT_EQ(std::string(page.begin() + 24, page.begin() + 44), std::string(20, 'x'));

  // A second copy takes over: the first ends on its own within a second of the new start.
  const auto started = std::chrono::steady_clock::now();
  back_office_sim::BackOfficeSim sim2(options);
  sim2.Start();
  ASSERT_TRUE(sim2.StartDevice(folder_ / "VY", {}, &error)) << error;
  EXPECT_EQ(sim.WaitDevice(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_NE(sim2.WaitHello(20s), 0u);
  const std::string ini = platform::ReadWholeFile(folder_ / "VY.ini").value_or("");
  EXPECT_NE(ini.find("DLDevSel=0"), std::string::npos);
  EXPECT_NE(ini.find("K37=K37"), std::string::npos);
  sim2.SendClosing();
}

// A back office whose window is gone and a request file that cannot be written: each request ends at once,
// VY's daily log says why, and VY goes on serving the terminals.
TEST_F(VyProgramTest, ExchangeFailuresGoToVysDailyLog) {
  fs::create_directories(folder_ / "TXT" / "T2.TXT");                       // T2.TXT cannot be written
  const platform::Hwnd gone = platform::MessageWindow::Create()->handle();  // bound and gone again
  testsupport::SpawnedProgram vy((folder_ / "VY").string(), {std::to_string(gone)}, folder_.string());
  ASSERT_TRUE(vy.started());
  // Packets count once the link is up: a power-on is repeated until it is answered.
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        Control("poweron 1 5");
        return WaitSent(5, 'Q', 1, 500ms);
      },
      30s));
  Control("poweron 2 6");
  ASSERT_TRUE(WaitSent(6, 'Q', 1));
  const auto logged = [&](const std::string& utf8) {
    return testsupport::Eventually(
        [&] { return DailyLogText().find(shared::Utf8ToGbk(utf8)) != std::string::npos; });
  };
  EXPECT_TRUE(logged("后台程序没有运行(窗口 " + std::to_string(gone) + " 已不存在), T1.TXT 的请求无人处理"));
  EXPECT_TRUE(logged("T2.TXT写入失败: " + (folder_ / "TXT" / "T2.TXT").string()));
  vy.Signal(SIGTERM);
  EXPECT_EQ(vy.WaitForExit(10s), 0);
}

// A device library that is missing, no library, lacks an export or does not start: "LoadVYSDK Fail" with
// the library's path and the reason on standard error and in the daily log, status 1, and nothing of the
// program left running (its window is gone).
TEST_F(VyProgramTest, ADeviceLibraryThatDoesNotStartIsSaidWithItsPathAndReason) {
  const fs::path library = folder_ / "VYSDK_KELD.so";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
  } cases[] = {
      {"missing", [&] { fs::remove(library); }, "No such file or directory"},
      {"no library",
       [&] {
         fs::remove(library);
         Write("VYSDK_KELD.so", "这不是设备库" + std::string(200, '.'));
       },
       "invalid ELF header"},
      {"lacking SendData",
       [&] {
         fs::remove(library);
         fs::copy_file(VYSDK_WITHOUT_SEND_DATA_PATH, library);
       },
       "缺少导出函数 SendData"},
      {"InitVYSDK fails",
       [&] {
         fs::remove(library);
         fs::copy_file(VYSDK_STUB_PATH, library);
         ASSERT_TRUE(platform::WriteFileAtomic(root_.path() / "script", "fail InitVYSDK 1\n"));
       },
       "InitVYSDK 返回 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const Ended ended = RunToEnd();
    EXPECT_EQ(ended.status, 1);
    const std::string said = "LoadVYSDK Fail: " + library.string() + ": ";
    EXPECT_NE(ended.err.find("VY: " + said), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find(c.reason), std::string::npos) << ended.err;
    EXPECT_NE(DailyLogText().find(shared::Utf8ToGbk(said)), std::string::npos);
    EXPECT_EQ(testsupport::SpawnedProgram::WindowsIn(root_.path() / "winmsg"), 0);
  }
}

TEST_F(VyProgramTest, AReadOnlyProgramFolderIsSaidAndTheStartEnds) {
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(folder_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const Ended ended = RunToEnd(::geteuid() == 0);
  fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.err.find("VY: 程序目录不能写入: " + folder_.string() + " (Permission denied)"),
            std::string::npos)
      << ended.err;
  EXPECT_FALSE(fs::exists(folder_ / "TXT" / "SWAP"));
  EXPECT_FALSE(fs::exists(root_.path() / "winmsg")) << "the start ends before it takes anything over";
}

}  // namespace
}  // namespace radiomanager
