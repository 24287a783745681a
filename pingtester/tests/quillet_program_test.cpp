// The Quillet binary: it runs with its host argument until SIGTERM, which closes it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"

namespace {

using namespace std::chrono_literals;

TEST(QuilletProgramTest, RunsUntilSigtermThenEndsCleanly) {
  testsupport::TempFolder root("quillet");
  testsupport::ScopedEnv env;
  // Qt's offscreen platform needs no display server.
  env.MessagesIn(root.path()).Set("QT_QPA_PLATFORM", "offscreen");
  testsupport::SpawnedProgram program(QUILLET_PATH, {"127.0.0.1"}, root.path().string());
  ASSERT_TRUE(program.started());
  // The signal must wait until the window is up, so that it tests closing a running program and
  // not one still starting.
  ASSERT_TRUE(testsupport::SpawnedProgram::WaitForWindow(root.path() / "winmsg", 20s));
  // No exit value after 200 ms means the program stays up by itself.
  EXPECT_FALSE(program.WaitForExit(200ms).has_value());
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), 0);
  EXPECT_EQ(testsupport::SpawnedProgram::WindowsIn(root.path() / "winmsg"), 0);
}

}  // namespace
