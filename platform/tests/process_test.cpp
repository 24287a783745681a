#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/files.h"
#include "testsupport/temp_folder.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Polls a condition that another process makes true, with a limit far above any normal delay.
template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

bool IsGoneOrReaped(pid_t pid) {
  const auto stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] != 'Z';
}

TEST(ProcessTest, StartsWithoutAShellAndReapsTheChild) {
  testsupport::TempFolder temp{"platform"};
  const auto file = temp.path() / "made by child; $(no shell)";
  const auto pid = StartProcess("touch", {file.string()});
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(Eventually([&] { return fs::exists(file); }));
  EXPECT_TRUE(Eventually([&] { return IsGoneOrReaped(*pid); }));
}

TEST(ProcessTest, MissingProgramIsReported) {
  EXPECT_EQ(StartProcess("/no/such/program"), std::nullopt);
}

}  // namespace
}  // namespace platform
