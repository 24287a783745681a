// The Wendaro binary in a program folder of its own: it runs until SIGTERM, which closes it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WendaroProgramTest, RunsUntilSigtermThenEndsCleanly) {
  testsupport::TempFolder root("wendaro");
  testsupport::ScopedEnv env;
  env.MessagesIn(root.path()).MachineKeyIn(root.path()).Set("QT_QPA_PLATFORM", "offscreen");
  fs::copy_file(WENDARO_PATH, root.path() / "Wendaro");
  testsupport::SpawnedProgram program((root.path() / "Wendaro").string(), {}, root.path().string());
  ASSERT_TRUE(program.started());
  // Running once its window is there (bad settings do not end it).
  ASSERT_TRUE(testsupport::SpawnedProgram::WaitForWindow(root.path() / "winmsg", 20s));
  EXPECT_FALSE(program.WaitForExit(200ms).has_value());
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), 0);
  // Its window socket went with it.
  EXPECT_EQ(testsupport::SpawnedProgram::WindowsIn(root.path() / "winmsg"), 0);
}

}  // namespace
