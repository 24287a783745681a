// The later builds as programs: a second start hands its back office to the running copy, which greets the
// new owner; the second copy leaves no window behind. Both later builds behave alike here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "back_office_sim/back_office_sim.h"
#include "platform/window_claim.h"
#include "shared/back_office.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LaterBuildProgram : public ::testing::TestWithParam<const char*> {
 protected:
  LaterBuildProgram() {
    env_.MessagesIn(temp_.path())
        .Set("QT_QPA_PLATFORM", "offscreen")
        .Set("SERIAL_PORT_DIR", (temp_.path() / "ports").string())
        .Set("TERMMANAGER_MSG_ADDRESS", "127.0.0.1")
        .Set("TERMMANAGER_MSG_PORT", "0");
    fs::create_directories(program() / "TXT");
    fs::copy_file(Path(), program() / GetParam(), fs::copy_options::overwrite_existing);
  }
  static fs::path Path() { return std::string(GetParam()) == "Corvella" ? CORVELLA_PATH : DUNMERE_PATH; }
  fs::path program() const { return temp_.path() / "program"; }
  back_office_sim::SimOptions Office() const {
    back_office_sim::SimOptions options;
    options.program_folder = program();
    return options;
  }
  std::size_t Windows() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp_.path() / "winmsg")) ++n;
    return n;
  }

  testsupport::TempFolder temp_{"later"};
  testsupport::ScopedEnv env_;
};

TEST_P(LaterBuildProgram, SecondStartGreetsTheNewOwnerThroughTheRunningCopy) {
  back_office_sim::BackOfficeSim first(Office());
  first.Start();
  std::string error;
  ASSERT_TRUE(first.StartDevice(program() / GetParam(), {}, &error)) << error;
  const platform::Hwnd manager = first.WaitHello(10s);
  ASSERT_NE(manager, 0u);

  back_office_sim::BackOfficeSim second(Office());
  second.Start();
  const std::size_t windows = Windows();
  const std::string command = (program() / GetParam()).string() + " " + std::to_string(second.handle());
  EXPECT_EQ(std::system(command.c_str()), 0);
  // The running copy greets the new back office with its own window.
  EXPECT_EQ(second.WaitHello(10s), manager);
  EXPECT_EQ(Windows(), windows);
  EXPECT_EQ(platform::FindWindowByTitle("无线点菜机管理"), manager);

  // A second start whose argument is no number posts nothing and ends.
  EXPECT_EQ(std::system(((program() / GetParam()).string() + " x12").c_str()), 0);
  ASSERT_TRUE(platform::PostMessage(manager, shared::WM_CLOSE, 0, 0));
  EXPECT_EQ(first.WaitDevice(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, LaterBuildProgram, ::testing::Values("Corvella", "Dunmere"));

}  // namespace
}  // namespace termmanager
