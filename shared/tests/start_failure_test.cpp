// A failed start of a window program: its line on stderr, a box only where a person would see it.
#include "shared/start_failure.h"

#include <gtest/gtest.h>

#include "testsupport/temp_folder.h"

namespace shared {
namespace {

TEST(StartFailureTest, ABoxOnlyWhereAPlatformWithADisplayIsThere) {
  const struct {
    const char* platform;
    const char* display;
    const char* wayland;
    bool box;
  } cases[] = {
      {"offscreen", ":0", "", false}, {"minimal", ":0", "", false}, {"", "", "", false},
      {"", ":0", "", true},           {"xcb", ":1", "", true},      {"", "", "wayland-0", true},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env;
    // All three are set in each row, so the environment of the machine running the test cannot
    // decide the result. An empty display counts as none, and "offscreen" rules out the box even
    // with DISPLAY at ":0".
    env.Set("QT_QPA_PLATFORM", c.platform).Set("DISPLAY", c.display).Set("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(DisplayAvailable(), c.box) << c.platform << " " << c.display << " " << c.wayland;
  }
}

TEST(StartFailureTest, HeadlessTheLogTextGoesToStderrAndTheStatusComesBack) {
  testsupport::ScopedEnv env;
  env.Set("QT_QPA_PLATFORM", "offscreen");
  testing::internal::CaptureStderr();
  // The third text is meant for the box and must not appear on stderr. Without a fourth argument
  // the status is 1; the next call passes 2 and gets it back.
  EXPECT_EQ(ReportStartFailure("VY", "LoadVYSDK Fail: VYSDK_KELD.so: 无法打开", "LoadVYSDK Fail"), 1);
  EXPECT_EQ(ReportStartFailure("Basilon", "“x”不是有效的整数值", {}, 2), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "VY: LoadVYSDK Fail: VYSDK_KELD.so: 无法打开\nBasilon: “x”不是有效的整数值\n");
}

}  // namespace
}  // namespace shared
