// The Wendaro binary in a program folder of its own: it runs until SIGTERM, which closes it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
  // Running once its stop window is there (bad settings do not end it).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         (!fs::exists(root.path() / "winmsg") || fs::is_empty(root.path() / "winmsg"))) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(program.WaitForExit(200ms).has_value());
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), 0);
  // Its window socket went with it (the folder's own lock file stays).
  for (const auto& entry : fs::directory_iterator(root.path() / "winmsg")) {
    if (entry.path().filename().string().front() != '.') ADD_FAILURE() << entry.path();
  }
}

}  // namespace
