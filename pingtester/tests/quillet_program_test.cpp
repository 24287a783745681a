// The Quillet binary: it runs with its host argument until SIGTERM, which closes it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testsupport/spawned_program.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(QuilletProgramTest, RunsUntilSigtermThenEndsCleanly) {
  testsupport::TempFolder root("quillet");
  testsupport::ScopedEnv env;
  env.MessagesIn(root.path()).Set("QT_QPA_PLATFORM", "offscreen");
  testsupport::SpawnedProgram program(QUILLET_PATH, {"127.0.0.1"}, root.path().string());
  ASSERT_TRUE(program.started());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         (!fs::exists(root.path() / "winmsg") || fs::is_empty(root.path() / "winmsg"))) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(program.WaitForExit(200ms).has_value());
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), 0);
}

}  // namespace
