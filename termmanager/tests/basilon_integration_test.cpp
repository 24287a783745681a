// The real Basilon program with the back-office simulator and terminals behind a station on a
// pseudo-terminal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "back_office_sim/back_office_sim.h"
#include "platform/files.h"
#include "platform/window_claim.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "terminal_sim/pty_station.h"
#include "testsupport/eventually.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own temporary folder holding a copy of the program, its exchange tables and
// a port folder, plus a simulated station with terminals 5 and 7. The program runs as a separate
// process, so tests observe it through files, messages, terminal replies and its exit status.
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
    // The program works in the folder it is started from, so a copy keeps its log and exchange
    // files inside the temporary folder.
    fs::copy_file(BASILON_PATH, program() / "Basilon", fs::copy_options::overwrite_existing);
    shared::WriteExchangeLines(program() / "TXT" / fs::path("基站.TXT"), {"1 COM1"});
    // Both terminals belong to station 1, which the table above puts on COM1, the port that pty_
    // provides.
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
  // Returns void because ASSERT_ macros need that. The pseudo-terminal is started first so that
  // COM1 is there when the program opens its ports, and the back office before the device that
  // greets it.
  void StartManager(back_office_sim::BackOfficeSim& office) {
    pty_.Start();
    office.Start();
    std::string error;
    ASSERT_TRUE(office.StartDevice(program() / "Basilon", {}, &error)) << error;
    ASSERT_NE(office.WaitHello(10s), 0u);
  }
  // Polls every 5 ms until the limit. The station's mutex is held while `done` runs, so a
  // condition may read the terminals without locking, and is released before the sleep so that the
  // station can go on.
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
  // Looks at the events recorded so far and does not wait for new ones.
  bool Received(const back_office_sim::BackOfficeSim& office, const std::string& what) {
    for (const auto& e : office.events())
      if (e.kind == back_office_sim::Event::Kind::kReceived && e.text.find(what) != std::string::npos)
        return true;
    return false;
  }

  // Declaration order matters: pty_ is built from station_ and a path in temp_, and destruction in
  // reverse order takes it down before either.
  testsupport::TempFolder temp_{"basilon"};
  testsupport::ScopedEnv env_;
  terminal_sim::Station station_;
  terminal_sim::Terminal* t5_ = nullptr;
  terminal_sim::Terminal* t7_ = nullptr;
  terminal_sim::PtyStation pty_{station_, ports() / "COM1"};
};

// Follows one request the whole way: terminal upload, request file, back office answer, terminal
// screen. Then checks the greeting, a second start and an orderly end.
TEST_F(BasilonTest, RequestGoesToTheBackOfficeAndTheScreensComeBack) {
  back_office_sim::BackOfficeSim office(Office());
  back_office_sim::ReplyRule rule;
  rule.status = shared::Utf8ToGbk("桌台0101 合计 88.00");
  office.AddRule("ZDCX", rule);
  // What a copy killed while it rewrote its log and a request file left behind.
  const fs::path left[] = {program() / "Basilon.txt.tmp4711", program() / "TXT" / "T1.TXT.tmp815"};
  for (const fs::path& file : left) {
    ASSERT_TRUE(platform::WriteFileAtomic(file, "half"));
    // Dated two minutes back, so the files look abandoned and not like ones being written at this
    // moment.
    fs::last_write_time(file, fs::file_time_type::clock::now() - 2min);
  }
  StartManager(office);
  for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  const auto hello = office.events();
  {
    std::lock_guard lock(station_.mutex());
    // Upload 26 from terminal 7 must arrive as the header "ZDCX 007", the number padded to three
    // digits, followed by the data line.
    t7_->QueueUpload(26, "0101001", 4);
  }
  const auto request = office.WaitRequest(1, 10s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->lines, (std::vector<std::string>{"ZDCX 007", "0101001"}));
  ASSERT_TRUE(WaitFor([&] { return !t7_->replies().empty(); }));
  {
    std::lock_guard lock(station_.mutex());
    // The length counts GBK bytes: 4 for the first two characters, 4 digits, a space, 4 for the
    // next two, a space and 5 for the amount make 19; the 20th is the blank that follows the text.
    EXPECT_EQ(t7_->replies()[0].Text().substr(0, 20), shared::Utf8ToGbk("桌台0101 合计 88.00 "));
  }
  // BO_HELLO carries our window in both parameters.
  const std::string window = std::to_string(office.device_window());
  EXPECT_TRUE(Received(office, "wParam=" + window + " lParam=" + window));
  // A second start only brings the first forward and ends.
  EXPECT_EQ(std::system(((program() / "Basilon").string() + " 123").c_str()), 0);
  // SIGTERM must lead to the normal close: status 0, WM_CLOSE reported to the back office and the
  // window title free again.
  ASSERT_EQ(::kill(office.device_pid(), SIGTERM), 0);
  EXPECT_EQ(office.WaitDevice(10s), 0);
  EXPECT_TRUE(Received(office, "WM_CLOSE"));
  EXPECT_EQ(platform::FindWindowByTitle("无线点菜机管理"), 0u);
}

TEST_F(BasilonTest, CloseDuringTheReplyWaitEndsAtOnce) {
  back_office_sim::BackOfficeSim office(Office());
  back_office_sim::ReplyRule silent;
  // The back office takes the request but never answers, which leaves the worker in its reply
  // wait.
  silent.answer = false;
  office.AddRule("ZDCX", silent);
  StartManager(office);
  {
    std::lock_guard lock(station_.mutex());
    t5_->QueueUpload(26, "0101001");
  }
  // The request's notice is the worker's last step before its 20 s wait for the reply: the close comes
  // just before the wait or in it, and either way must end the program at once.
  ASSERT_TRUE(office.WaitRequest(1, 10s));
  // Taken before the close is posted, so the 3 s limit covers the whole shutdown; sitting out the
  // 20 s reply wait would exceed it.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::PostMessage(office.device_window(), shared::WM_CLOSE, 0, 0));
  EXPECT_EQ(office.WaitDevice(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  EXPECT_TRUE(Received(office, "WM_CLOSE"));
}

TEST_F(BasilonTest, ArgumentRules) {
  // No argument, then one that is no number; the leading space separates it from the program's
  // path. With no running copy to turn to, both end with status 2.
  for (const char* arguments : {"", " x12"}) {
    const int code = std::system(((program() / "Basilon").string() + arguments + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(code));
    EXPECT_EQ(WEXITSTATUS(code), 2) << arguments;
  }
  // Both starts are refused before the manager makes its claim, so not even a log file may appear.
  EXPECT_FALSE(fs::exists(program() / "Basilon.txt"));
}

// A start that cannot go on says why on standard error (headless: no box) and ends with status 1, leaving no
// window behind.
TEST_F(BasilonTest, StartThatCannotGoOnSaysWhyAndEndsWithOne) {
  // Root writes into any folder unless it gives that right up for the run.
  const bool root = ::geteuid() == 0;
  // These two capabilities let root ignore file permissions. They leave the bounding set as well
  // as the inheritable one, so the program started through setpriv does not get them back.
  const std::string drop =
      "setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-dac_override,-dac_read_search ";
  // A trial run with `true` shows whether setpriv exists and may do this here; if not, root skips
  // the read-only case.
  const bool can_drop = root && std::system((drop + "true 2>/dev/null").c_str()) == 0;
  const struct {
    const char* name;
    // Spoils one thing in a fresh program folder; `says` is how the error text must begin after
    // the program's name.
    std::function<void(const fs::path& folder, testsupport::ScopedEnv&)> prepare;
    const char* says;
  } cases[] = {
      {"program folder read-only",
       [](const fs::path& folder, testsupport::ScopedEnv&) {
         fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       "程序目录不能写入: "},
      {"TXT is no folder",
       [](const fs::path& folder, testsupport::ScopedEnv&) {
         fs::remove_all(folder / "TXT");
         platform::WriteFileAtomic(folder / "TXT", "x");
       },
       "交换目录不能写入: "},
      {"settings file unreadable",
       [](const fs::path& folder, testsupport::ScopedEnv&) {
         // A folder under the settings file's name exists but cannot be read as a file, even by
         // root.
         fs::create_directories(folder / "Basilon.dat");
       },
       "设置文件不能读取: "},
      {"message folder unusable",
       [this](const fs::path&, testsupport::ScopedEnv& env) {
         platform::WriteFileAtomic(temp_.path() / "not-a-folder", "x");
         // Set through the case's own ScopedEnv, so the next case does not inherit the unusable
         // folder.
         env.Set("WINMSG_DIR", (temp_.path() / "not-a-folder").string());
       },
       "窗口消息目录不能使用: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool read_only = std::string_view(c.name) == "program folder read-only";
    if (read_only && root && !can_drop) continue;
    const fs::path folder = temp_.path() / ("failing" + std::to_string(++n));
    fs::create_directories(folder / "TXT");
    fs::copy_file(program() / "Basilon", folder / "Basilon");
    testsupport::ScopedEnv env;
    c.prepare(folder, env);
    const fs::path err = temp_.path() / "stderr";
    // A start that wrongly goes on is ended after a while (status 124).
    const std::string command = "timeout 20 " + (read_only && root ? drop : "") +
                                (folder / "Basilon").string() + " 123 2>" + err.string();
    const int code = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(code));
    EXPECT_EQ(WEXITSTATUS(code), 1);
    const std::string said = platform::ReadWholeFile(err).value_or("");
    EXPECT_TRUE(said.starts_with(std::string("Basilon: ") + c.says)) << said;
    EXPECT_EQ(testsupport::SpawnedProgram::WindowsIn(temp_.path() / "winmsg"), 0);
    // Gives the owner write access again, without which the temporary folder could not be emptied
    // afterwards.
    fs::permissions(folder, fs::perms::owner_all);
  }
}

// A serial port that cannot be opened and a text-message port held by another program are logged; the
// manager goes on with the rest.
TEST_F(BasilonTest, PortsThatFailAreLoggedAndTheManagerGoesOn) {
  // The port folder gets a COM1 but no COM3, so opening station 3's port must fail while station 1
  // works.
  shared::WriteExchangeLines(program() / "TXT" / fs::path("基站.TXT"), {"1 COM1", "3 COM3"});
  // Close-on-exec keeps the started program from inheriting the socket; this test alone holds the
  // port.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t size = sizeof address;
  // The port was left at 0, so the system picks a free one; getsockname writes it back into
  // `address` for the setting below.
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // Must precede StartManager, as the program takes its environment when it starts.
  env_.Set("TERMMANAGER_MSG_PORT", port);

  back_office_sim::BackOfficeSim office(Office());
  StartManager(office);
  {
    std::lock_guard lock(station_.mutex());
    t7_->QueueUpload(26, "0101001");
  }
  // The request and its reply prove that station 1 still serves its terminals after both failures.
  ASSERT_TRUE(office.WaitRequest(1, 10s));
  EXPECT_TRUE(WaitFor([&] { return !t7_->replies().empty(); }));
  // The log is GBK and is converted before the search; a missing log becomes empty text and fails
  // the checks below.
  const std::string log = shared::GbkToUtf8(platform::ReadWholeFile(program() / "Basilon.txt").value_or(""));
  EXPECT_NE(log.find("打开通信端口(COM3)错误!"), std::string::npos) << log;
  EXPECT_NE(log.find("message server 127.0.0.1:" + port + ": "), std::string::npos) << log;
  ASSERT_EQ(::kill(office.device_pid(), SIGTERM), 0);
  EXPECT_EQ(office.WaitDevice(10s), 0);
  ::close(held);
}

}  // namespace
