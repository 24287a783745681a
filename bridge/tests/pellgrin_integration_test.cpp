// The real Pellgrin program with the back-office simulator and a base station on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "back_office_sim/back_office_sim.h"
#include "base_station_sim/base_station_sim.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/window_claim.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the programs started meanwhile write on standard error goes to `file` (they inherit it).
class StderrToFile {
 public:
  // Descriptor 2 is copied first so that the destructor can put it back. Truncating the file means
  // that Stderr() shows only what was written since the latest redirection.
  explicit StderrToFile(const fs::path& file) : saved_(::dup(2)) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Programs already started keep their own descriptor and go on writing to the file after this.
  ~StderrToFile() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  int saved_;
};

class PellgrinTest : public ::testing::Test {
 protected:
  // The environment must be set before a program starts, since it is inherited at that moment.
  // Each test runs its own copy of the program, so the TXT folder beside it is not shared with
  // another test.
  PellgrinTest() {
    env_.MessagesIn(temp_.path()).Set("QT_QPA_PLATFORM", "offscreen");
    fs::create_directories(program() / "TXT");
    fs::copy_file(PELLGRIN_PATH, program() / "Pellgrin", fs::copy_options::overwrite_existing);
  }
  fs::path program() const { return temp_.path() / "program"; }
  // Writes station 01 on channel 05 at the simulator's link, with terminals 005 and 007. These
  // values must agree with Station() below, or the simulated station and the program would not fit
  // together.
  void Configure() {
    ASSERT_TRUE(platform::WriteFileAtomic(program() / "TXT" / "JZ.txt", "01 05 " + link().string() + "\r\n"));
    ASSERT_TRUE(platform::WriteFileAtomic(program() / "TXT" / "DCJ.txt", "01 005\r\n01 007\r\n"));
  }
  back_office_sim::SimOptions Office() const {
    back_office_sim::SimOptions options;
    options.program_folder = program();
    return options;
  }
  fs::path link() const { return temp_.path() / "COM1"; }
  // Returns once the program has greeted the back office, so callers may send to it or signal it
  // at once. A failed ASSERT here leaves only this function, and the test body would still go on.
  void StartBridge(back_office_sim::BackOfficeSim& office) {
    office.Start();
    std::string error;
    {
      // Redirected only around the start: the program inherits the file, and the test gets its own
      // standard error back.
      StderrToFile to(err_file());
      ASSERT_TRUE(office.StartDevice(program() / "Pellgrin", {}, &error)) << error;
    }
    ASSERT_NE(office.WaitHello(10s), 0u);
  }
  fs::path err_file() const { return temp_.path() / "stderr"; }
  std::string Stderr() const { return platform::ReadWholeFile(err_file()).value_or(""); }

  testsupport::TempFolder temp_{"pellgrin"};
  testsupport::ScopedEnv env_;
};

// Has the same station, channel and terminals as the files Configure() writes.
base_station_sim::SimOptions Station(const fs::path& link) {
  base_station_sim::SimOptions options;
  options.station = 1;
  options.channel = 5;
  options.terminals = {5, 7};
  options.link = link;
  return options;
}

TEST_F(PellgrinTest, UploadBecomesRequestAndTheReplyReachesTheTerminal) {
  base_station_sim::BaseStationSim station(Station(link()));
  Configure();
  back_office_sim::BackOfficeSim office(Office());
  back_office_sim::ReplyRule rule;
  rule.status = shared::Utf8ToGbk("桌台A01 合计 88.00");
  office.AddRule("ZDCX", rule);
  StartBridge(office);
  base_station_sim::Upload upload{11, "A01", {}};
  // The upload arrives in pieces and with one wrong checksum, yet exactly the normal request must
  // come out of it.
  upload.faults.split_packets = true;
  upload.faults.bad_checksum_once = true;
  station.QueueUpload(5, upload);
  const auto request = office.WaitRequest(1, 10s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->lines, (std::vector<std::string>{"ZDCX 005", "A01     "}));
  const auto reply = station.WaitReply(1, 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->terminal, 5);
  EXPECT_EQ(reply->op_index, 11);
  EXPECT_TRUE(reply->checksums_ok);
  // The reply text stays in GBK all the way to the terminal, and each status line ends in CR LF.
  EXPECT_EQ(reply->text, shared::Utf8ToGbk("桌台A01 合计 88.00") + "\r\n");
  // The second start ends at once and leaves the running copy alone.
  back_office_sim::BackOfficeSim second(Office());
  second.Start();
  std::string error;
  ASSERT_TRUE(second.StartDevice(program() / "Pellgrin", {}, &error)) << error;
  // Finding another copy already running counts as a normal end, hence status 0.
  EXPECT_EQ(second.WaitDevice(10s), 0);
  // A clean end on this message also shows that the first copy was still alive after the second
  // start.
  EXPECT_TRUE(office.SendClosing());
  EXPECT_EQ(office.WaitDevice(10s), 0);
}

TEST_F(PellgrinTest, SilentBackOfficeGivesTheTimeOutTextThenTheLateReplyReachesItsTerminal) {
  base_station_sim::BaseStationSim station(Station(link()));
  Configure();
  back_office_sim::BackOfficeSim office(Office());
  back_office_sim::ReplyRule late;
  late.status = "LATE";
  // Must be longer than the time the program waits for a reply; with a shorter delay the first
  // reply would already be LATE.
  late.delay = 12500ms;
  office.AddRule("ZDCX", late);
  StartBridge(office);
  station.QueueUpload(5, {11, "A01", {}});
  const auto timeout = station.WaitReply(1, 20s);
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->terminal, 5);
  // This text is the program's own and has no CR LF, unlike the late one, which went through a
  // reply file.
  EXPECT_EQ(timeout->text, shared::Utf8ToGbk("信息上传完毕,系统无回复数据，请与管理员联系"));
  const auto stale = station.WaitReply(2, 10s);
  ASSERT_TRUE(stale);
  // The program still knows which terminal asked, although it has already answered that terminal
  // with the time-out text.
  EXPECT_EQ(stale->terminal, 5);
  EXPECT_EQ(stale->text, "LATE\r\n");
  EXPECT_TRUE(office.SendClosing());
  EXPECT_EQ(office.WaitDevice(10s), 0);
}

TEST_F(PellgrinTest, SigtermEndsItInOrderWhileTheBackOfficeRuns) {
  base_station_sim::BaseStationSim station(Station(link()));
  Configure();
  back_office_sim::BackOfficeSim office(Office());
  StartBridge(office);
  // StartBridge has waited for the greeting, so the signal meets a program that is fully up.
  // Status 0 below means that it left by itself and was not killed by the signal.
  ASSERT_EQ(::kill(office.device_pid(), SIGTERM), 0);
  EXPECT_EQ(office.WaitDevice(10s), 0);
  EXPECT_EQ(platform::FindWindowByTitle("无线点菜机系统"), 0u);  // the claim is given up
}

TEST_F(PellgrinTest, ExchangeFolderFaultsAreSaidAndItGoesOnUntilTheBackOfficeCloses) {
  // Each case damages a fresh exchange folder and names the text expected on standard error. The
  // log case puts a non-empty folder where the file belongs, so opening it for writing fails; its
  // text stops before the system's own error message.
  const struct {
    const char* name;
    std::function<void()> make;
    std::string says;
  } cases[] = {
      {"missing", [this] { fs::remove_all(program() / "TXT"); },
       "Pellgrin: 找不到交换文件夹 " + (program() / "TXT").string() + "\n"},
      {"log cannot be written",
       [this] { fs::create_directories(program() / "TXT" / "logfile.txt" / "in the way"); },
       "Pellgrin: logfile.txt写入失败: " + (program() / "TXT" / "logfile.txt").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    back_office_sim::BackOfficeSim office(Office());  // makes the exchange folder
    // The office has just made the folder, and the round before may have left its damage, so it is
    // emptied before the new fault goes in.
    fs::remove_all(program() / "TXT");
    fs::create_directories(program() / "TXT");
    c.make();
    StartBridge(office);  // greeted all the same
    EXPECT_NE(Stderr().find(c.says), std::string::npos) << Stderr();
    // No exit status after a wait of zero means that the program is still running despite the
    // fault.
    EXPECT_EQ(office.WaitDevice(0ms), std::nullopt);
    EXPECT_TRUE(office.SendClosing());
    EXPECT_EQ(office.WaitDevice(10s), 0);
  }
}

TEST_F(PellgrinTest, MessageFolderThatCannotBeMadeEndsWithStatusOneAndSaysWhy) {
  ASSERT_TRUE(platform::WriteFileAtomic(temp_.path() / "file", ""));
  testsupport::ScopedEnv env;
  // The parent of this path is a regular file, so no folder can be made below it.
  env.Set("WINMSG_DIR", (temp_.path() / "file" / "winmsg").string());
  std::optional<int> status;
  {
    StderrToFile to(err_file());
    testsupport::SpawnedProgram pellgrin((program() / "Pellgrin").string(), {"12345"}, program().string());
    ASSERT_TRUE(pellgrin.started());
    status = pellgrin.WaitForExit(10s);
  }
  EXPECT_EQ(status, 1);
  EXPECT_NE(Stderr().find("Pellgrin: 启动失败："), std::string::npos) << Stderr();
  // The start failed before any settings file was written.
  EXPECT_FALSE(fs::exists(program() / "TXT" / "JZ.txt"));
}

TEST_F(PellgrinTest, NoArgumentEndsTouchingNoFile) {
  // It says why on standard error and ends with the status of a bad command line.
  const int code = std::system(((program() / "Pellgrin").string() + " 2>/dev/null").c_str());
  // std::system gives a wait status, so the exit code may be read only after this check.
  ASSERT_TRUE(WIFEXITED(code));
  EXPECT_EQ(WEXITSTATUS(code), 2);
  EXPECT_FALSE(fs::exists(program() / "TXT" / "JZ.txt"));
  EXPECT_FALSE(fs::exists(program() / "TXT" / "logfile.txt"));
}

// "0" is a number too (its launcher starts it so): the program runs and would learn the back office from
// its first message.
TEST_F(PellgrinTest, AZeroHandleRuns) {
  Configure();
  // Without reaping, the exit status is left for the WaitForExit calls below.
  const auto pid = platform::StartProcess((program() / "Pellgrin").string(), {"0"},
                                          {.working_folder = program(), .reap = false});
  ASSERT_TRUE(pid);
  platform::Hwnd window = 0;
  // No back office is there to be greeted, so the window title shows that the program is up; 500
  // tries of 20 ms allow about 10 s.
  for (int i = 0; i < 500 && !window; ++i) {
    window = platform::FindWindowByTitle("无线点菜机系统");
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(window, 0u);
  EXPECT_FALSE(platform::WaitForExit(*pid, 0ms));
  // With no back office to send the closing message, the window is closed directly.
  ASSERT_TRUE(platform::PostMessage(window, shared::WM_CLOSE, 0, 0));
  EXPECT_EQ(platform::WaitForExit(*pid, 10s), 0);
}

}  // namespace
