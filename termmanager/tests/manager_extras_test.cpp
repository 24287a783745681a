// The manager's link test, short messages and text-message server, through TerminalManager with its real
// worker thread against simulated terminals.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/files.h"
#include "shared/back_office.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/terminal_manager.h"
#include "termmanager/tests/two_terminal_station.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gathers link-test results across threads: the worker reports them and the test waits for them,
// so both sides take the mutex.
struct Results : TerminalEvents {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, int>> results;
  void TestResult(const std::string& number, int code) override {
    std::lock_guard lock(mutex);
    results.emplace_back(number, code);
    cv.notify_all();
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    // The predicate covers results that arrived before the wait began as well as spurious
    // wake-ups. After 10 seconds without enough results this returns false.
    return cv.wait_for(lock, 10s, [&] { return results.size() >= n; });
  }
};

// Runs a manager with terminals 005 and 006. The manager is declared last because it uses the
// events and the station, which must be destroyed after it.
class ManagerExtrasTest : public ::testing::Test {
 protected:
  ManagerExtrasTest() {
    manager = std::make_unique<TerminalManager>(testing::TwoTerminalStation(temp.path(), station), events);
    manager->StartUp();
    manager->SetOwner(99);
  }
  ~ManagerExtrasTest() override { manager->End(); }

  // Counts the frames a terminal received with the given command, which is byte 3, after the zero,
  // the number and its complement. The size check leaves out bare polls such as 00 05 FA FF. The
  // number must belong to a terminal of the station, as the pointer is used unchecked.
  int Frames(int number, int command) {
    const terminal_sim::Terminal* terminal = station.Find(number);
    // The worker adds to the frames while the test looks.
    std::lock_guard lock(station.mutex());
    int n = 0;
    for (const auto& f : terminal->frames())
      if (f.size() >= 6 && static_cast<std::uint8_t>(f[3]) == command) ++n;
    return n;
  }

  testsupport::TempFolder temp{"mgrx"};
  terminal_sim::Station station;
  Results events;
  std::unique_ptr<TerminalManager> manager;
};

TEST_F(ManagerExtrasTest, LinkTestRunsRoundsUntilStopped) {
  EXPECT_EQ(manager->StartOrStopTest("COM1", {}), TerminalManager::TestStart::kNoTerminals);
  manager->Resume();
  EXPECT_EQ(manager->StartOrStopTest("COM1", {"005"}), TerminalManager::TestStart::kStarted);
  EXPECT_TRUE(manager->TestRunning());
  // One target gives one result a round, so three results mean that the test goes on by itself
  // after the first round.
  ASSERT_TRUE(events.WaitFor(3));
  EXPECT_EQ(manager->StartOrStopTest("COM1", {"005"}), TerminalManager::TestStart::kStopped);
  EXPECT_FALSE(manager->TestRunning());
  // The worker may still be reporting, so the list is read under its lock.
  std::lock_guard lock(events.mutex);
  for (const auto& [number, code] : events.results) {
    EXPECT_EQ(number, "005");
    EXPECT_EQ(code, kTestEcho);
  }
}

TEST_F(ManagerExtrasTest, ShortMessageFileThroughTheOwnersNotice) {
  platform::WriteFileAtomic(temp.path() / "TXT" / "DX.TXT", "201 006 OK\r\n");
  // The file is read and removed during this call, before the worker is resumed, so the message
  // has to be kept until the worker can send it.
  EXPECT_EQ(manager->OnBackOffice(0, shared::BO_SHORT_MESSAGE), TerminalManager::Dispatch::kShortMessage);
  EXPECT_FALSE(fs::exists(temp.path() / "TXT" / "DX.TXT"));
  manager->Resume();
  // Looks every 10 ms for up to about 5 seconds, and the check below decides.
  for (int i = 0; i < 500 && Frames(6, 28) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Frames(6, 28), 1);
}

TEST_F(ManagerExtrasTest, TcpNudgePollsTheTerminalWithCommandThree) {
  manager->Resume();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(manager->msg_serv_port());
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Both lines go out in one send, so the server has to split them itself. The first has no
  // terminal number and must not keep the second from being handled.
  const std::string lines = "abc not a terminal\n005 come here\n";
  // MSG_NOSIGNAL turns a closed connection into a failed send instead of a SIGPIPE that would end
  // the test program.
  ASSERT_EQ(::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL), static_cast<ssize_t>(lines.size()));
  for (int i = 0; i < 500 && Frames(5, 3) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Frames(5, 3), 1);
  // The words after the number are not passed on as a short message, which would be command 28.
  EXPECT_EQ(Frames(5, 28), 0);
  ::close(fd);
  // The bad line is in the log.
  const std::string log = platform::ReadWholeFile(manager->LogFile()).value_or("");
  EXPECT_NE(log.find("no terminal number"), std::string::npos);
}

}  // namespace
}  // namespace termmanager
