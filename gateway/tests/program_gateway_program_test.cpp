#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "gateway/core/program/gateway_program.h"
#include "gateway/core/program/sibling_program.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/tests/gateway_fixture.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/eventually.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GatewayProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.MessagesIn(folder_); }

  void WriteFile(const std::string& name, const std::string& bytes, bool executable = false) {
    ASSERT_TRUE(platform::WriteFileAtomic(folder_ / name, bytes));
    if (executable) fs::permissions(folder_ / name, fs::perms::owner_all);
  }
  std::unique_ptr<GatewayProgram> Program(std::vector<std::string> args = {}) {
    ProgramOptions options;
    options.listen_address = "127.0.0.1";
    options.port = 0;
    return std::make_unique<GatewayProgram>(folder_, std::move(args), events_, options);
  }
  bool WaitForFile(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(20ms);
    return fs::exists(file);
  }

  testsupport::TempFolder temp_{"program_start"};
  testsupport::ScopedEnv env_;
  const fs::path folder_ = temp_.path();
  NullGatewayEvents events_;
};

TEST_F(GatewayProgramTest, CaptionFromTheSettings) {
  struct Case {
    const char* ini;
    const char* caption;
  } cases[] = {
      {"", "无线点菜应用服务[7990]"},
      {"DEBUG=YES\r\nAUTOREADR1=YES\r\n", "无线点菜应用服务[7990]  *调试日志**"},
      {"TabletEdition=YES\r\n", "无线点菜应用服务[7992]"},
      {"TITLE=\r\nDEBUG=YES\r\n", ""},
      {"TITLE=一号店\r\n", "一号店"},
  };
  for (const Case& c : cases) {
    WriteFile("vyqen.ini", shared::Utf8ToGbk(std::string("[MORLUND]\r\n") + c.ini));
    auto program = Program();
    program->Start();
    EXPECT_EQ(shared::GbkToUtf8(program->Caption()), c.caption) << c.ini;
  }
}

TEST_F(GatewayProgramTest, BrokenDeviceListEndsTheStart) {
  WriteFile("vylist0.dat", shared::Utf8ToUtf16le("<pivorad><data"));
  EXPECT_THROW(Program()->Start(), StartupError);
}

// A second gateway on the first one's port: its start fails, its daily log says why, and while the failure
// is being shown no window of its own is left for the back office to post to.
TEST_F(GatewayProgramTest, StartOnATakenPortFailsAndLeavesNothingRunning) {
  auto first = Program();
  first->Start();
  const fs::path second_folder = folder_ / "second";
  fs::create_directories(second_folder);
  ProgramOptions options;
  options.listen_address = "127.0.0.1";
  options.port = first->Port();
  GatewayProgram second(second_folder, {}, events_, options);
  try {
    second.Start();
    ADD_FAILURE() << "started on a taken port";
  } catch (const StartupError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("启动失败。\n端口 " + std::to_string(first->Port()) +
                                                    " 已被其他程序占用（bind: "));
  }
  EXPECT_EQ(second.WindowHandle(), 0u);
  EXPECT_EQ(testsupport::SpawnedProgram::WindowsIn(folder_ / "winmsg"), 1);  // the first gateway's
  const std::string log = platform::ReadWholeFile(second.DailyLogFile(0)).value_or("");
  EXPECT_THAT(shared::GbkToUtf8(log), ::testing::HasSubstr("已被其他程序占用（bind: "));
}

TEST_F(GatewayProgramTest, HandlesFromTheCommandLine) {
  auto program = Program({"12345", "x"});
  program->Start();
  EXPECT_EQ(program->BackOfficeHandle(), 12345u);
  EXPECT_EQ(program->WatchdogHandle(), 0u);
  EXPECT_NE(program->WindowHandle(), 0u);
}

TEST_F(GatewayProgramTest, StartRemovesTemporaryFilesLeftByAnEarlierCopy) {
  fs::create_directories(folder_ / "TXT");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"TXT/T1.TXT.tmp4711", "vylist0.dat.tmp815", "TXT/R0.TXT.tmp9"}) {
    WriteFile(name, "half");
    fs::last_write_time(folder_ / name, old);
  }
  Program()->Start();
  for (const char* name : {"TXT/T1.TXT.tmp4711", "vylist0.dat.tmp815", "TXT/R0.TXT.tmp9"})
    EXPECT_FALSE(fs::exists(folder_ / name)) << name;
}

TEST_F(GatewayProgramTest, StartsTheSiblingPrograms) {
  // Each script leaves its arguments in a file of the program folder, written whole.
  const auto script = [&](const std::string& what, const char* file) {
    const std::string target = "'" + (folder_ / file).string() + "'";
    return "#!/bin/sh\necho " + what + " > " + target + ".tmp && mv " + target + ".tmp " + target + "\n";
  };
  WriteFile("Yarnsby.exe", script("\"$#\"", "loader-ran"), true);
  WriteFile("qenSETUP.bin", script("\"$1\"", "shop-ran"), true);
  auto program = Program();
  program->Start();
  ASSERT_TRUE(WaitForFile(folder_ / "loader-ran"));
  EXPECT_EQ(platform::ReadWholeFile(folder_ / "loader-ran"), "0\n");  // no arguments
  EXPECT_TRUE(program->OnlineShopPresent());
  EXPECT_EQ(program->StartOnlineShop(true), 0);
  ASSERT_TRUE(WaitForFile(folder_ / "shop-ran"));
  EXPECT_EQ(platform::ReadWholeFile(folder_ / "shop-ran"), "Setup\n");
}

TEST_F(GatewayProgramTest, ReloadAfterSettingsTakesNewRowsAndEachUseKeys) {
  auto program = Program();
  program->Start();
  EXPECT_EQ(program->Registry().size(), 0u);
  testing::WriteDeviceList(TMobileMgr::DeviceListFile(folder_, 0), testing::DeviceRow("U1", "P1"));
  WriteFile("vyqen.ini", "[MORLUND]\r\nNewAddDish=YES\r\nDEBUG=YES\r\n");
  // The program's own tick holds the request lock now and then, and the reload then gives way; the window
  // tries again later, and so does the test.
  ASSERT_TRUE(testsupport::Eventually([&] { return program->TryReloadAfterSettings(); }));
  EXPECT_EQ(program->Registry().size(), 1u);
  EXPECT_TRUE(program->Context().settings.new_add_dish);
  EXPECT_FALSE(program->Context().settings.debug);  // read at start only
}

TEST_F(GatewayProgramTest, HandEditedSettingsFileGivesEachUseKeysTheirNewValues) {
  auto program = Program();
  program->Start();
  // The program's own timer looks too; either may take the change, and both take the request lock.
  auto settled = [&](bool new_zengs) {
    for (int i = 0; i < 250; ++i) {
      program->RefreshIfChanged();
      {
        std::lock_guard lock(program->Core()->Server().RequestLock());
        if (program->Context().settings.new_zengs == new_zengs) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  EXPECT_FALSE(program->Context().settings.new_zengs);
  WriteFile("vyqen.ini", "[MORLUND]\r\nNewZengs=YES\r\nDEBUG=YES\r\n");
  EXPECT_TRUE(settled(true));
  EXPECT_FALSE(program->Context().settings.debug);  // read at start only

  // A later edit counts even when it lands within the file system's time-stamp granularity of the last.
  WriteFile("vyqen.ini", "[MORLUND]\r\nNewZengs=NO\r\n");
  fs::last_write_time(folder_ / "vyqen.ini", fs::last_write_time(folder_ / "vyqen.ini") + 2s);
  EXPECT_TRUE(settled(false));
}

// The answer is kept while the folder's time stands still, so every change of the folder must be seen, also
// one that a coarse clock stamps with the time the answer was read at.
TEST(SiblingProgramTest, FollowsChangesOfTheFolder) {
  testsupport::TempFolder temp("sibling");
  const fs::path dir = temp.path();
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir, now - 1h);
  SiblingProgram harbelt(dir, kHarbelt);
  EXPECT_FALSE(harbelt.Present());
  ASSERT_TRUE(platform::WriteFileAtomic(dir / "harbelt.EXE", ""));
  harbelt.Refresh();
  EXPECT_TRUE(harbelt.Present());  // any ASCII case
  fs::last_write_time(dir, now - 30min);
  harbelt.Refresh();
  EXPECT_TRUE(harbelt.Present());
  fs::remove(dir / "harbelt.EXE");
  harbelt.Refresh();
  EXPECT_FALSE(harbelt.Present());

  // A change within the same tick of a coarse clock leaves the folder's time as it was.
  fs::last_write_time(dir, now);
  harbelt.Refresh();
  EXPECT_FALSE(harbelt.Present());
  ASSERT_TRUE(platform::WriteFileAtomic(dir / "Harbelt.exe", ""));
  fs::last_write_time(dir, now);
  harbelt.Refresh();
  EXPECT_TRUE(harbelt.Present());

  SiblingProgram missing(dir / "missing", kHarbelt);
  EXPECT_FALSE(missing.Present());
}

// Requests read what the tick saw last; the tick looks again once the program folder changed.
TEST_F(GatewayProgramTest, TickNoticesHarbeltComingAndGoing) {
  auto program = Program();
  program->Start();
  EXPECT_FALSE(HarbeltPresent(program->Context()));
  WriteFile("Harbelt.exe", "");
  program->RefreshIfChanged();
  EXPECT_TRUE(HarbeltPresent(program->Context()));
  fs::remove(folder_ / "Harbelt.exe");
  program->RefreshIfChanged();
  EXPECT_FALSE(HarbeltPresent(program->Context()));
}

}  // namespace
}  // namespace gateway
