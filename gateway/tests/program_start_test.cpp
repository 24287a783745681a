// Orvane's failed starts as a process: the real binary in a program folder of its own says why on standard
// error (the text its daily log gets), ends with status 1 and leaves no window behind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "gateway/tests/held_port.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/window_claim.h"
#include "shared/gbk.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"

extern char** environ;

namespace gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kWait = 20s;

using testing::HeldPort;

struct ProgramRun {
  std::optional<int> status;  // nullopt: still running after kWait (then killed)
  std::string out;
  std::string err;
};

class OrvaneStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LC_ALL: the system's error texts in English, whatever the machine's language.
    env_.MessagesIn(root_)
        .MachineKeyIn(root_)
        .Set("QT_QPA_PLATFORM", "offscreen")
        .Set("XDG_RUNTIME_DIR", root_)
        .Set("LC_ALL", "C")
        .Set("ORVANE_LISTEN_ADDRESS", "127.0.0.1")
        .Set("ORVANE_PORT", "0");
  }

  // A program folder holding a copy of Orvane.
  fs::path ProgramFolder(const std::string& name) const {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    fs::copy_file(ORVANE_PATH, folder / "Orvane");
    return folder;
  }

  // Runs the copy of Orvane in `folder`, without arguments, until it ends.
  ProgramRun RunGateway(const fs::path& folder) const {
    const fs::path program = folder / "Orvane";
    const std::string out_file = root_ / "out";
    const std::string err_file = root_ / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    if (rc != 0) return run;
    run.status = platform::WaitForExit(pid, kWait);
    if (!run.status) {
      ::kill(pid, SIGKILL);
      platform::WaitForExit(pid, kWait);
    }
    run.out = platform::ReadWholeFile(out_file).value_or("");
    run.err = platform::ReadWholeFile(err_file).value_or("");
    return run;
  }

  static std::string DailyLog(const fs::path& folder) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / "log", ec)) {
      text += platform::ReadWholeFile(entry.path()).value_or("");
    }
    return shared::GbkToUtf8(text);
  }

  int WindowsLeft() const { return testsupport::SpawnedProgram::WindowsIn(root_ / "winmsg"); }

  testsupport::TempFolder temp_{"orvane_start"};
  testsupport::ScopedEnv env_;
  const fs::path root_ = temp_.path();
};

TEST_F(OrvaneStartTest, TakenPortEndsTheStartAndSaysWhy) {
  const fs::path folder = ProgramFolder("prog");
  const HeldPort held;
  env_.Set("ORVANE_PORT", std::to_string(held.port()));
  const ProgramRun run = RunGateway(folder);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("Orvane: 启动失败。\n端口 " + std::to_string(held.port()) +
                                 " 已被其他程序占用（bind: Address already in use）\n"));
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(DailyLog(folder), HasSubstr("已被其他程序占用（bind: Address already in use）"));
  EXPECT_EQ(WindowsLeft(), 0);
  EXPECT_EQ(platform::FindWindowByTitle("无线点菜应用服务[7990]"), 0u);
}

// Root writes into a read-only folder: a file where the start makes a folder fails the same step. Without
// a log folder, standard error is the only report.
TEST_F(OrvaneStartTest, FileInPlaceOfAFolderEndsTheStartAndSaysWhy) {
  for (const char* name : {"log", "TXT"}) {
    const fs::path folder = ProgramFolder(name);
    ASSERT_TRUE(platform::WriteFileAtomic(folder / name, "x"));
    const ProgramRun run = RunGateway(folder);
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_THAT(run.err, HasSubstr("Orvane: 启动失败。\n")) << name;
    EXPECT_THAT(run.err, HasSubstr("Not a directory [" + (folder / name).string() + "]")) << name;
    EXPECT_EQ(WindowsLeft(), 0) << name;
  }
}

TEST_F(OrvaneStartTest, ReadOnlyProgramFolderEndsTheStartAndSaysWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path folder = ProgramFolder("prog");
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  const ProgramRun run = RunGateway(folder);
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("Orvane: 启动失败。\n"));
  EXPECT_THAT(run.err, HasSubstr("Permission denied"));
  EXPECT_EQ(WindowsLeft(), 0);
}

}  // namespace
}  // namespace gateway
