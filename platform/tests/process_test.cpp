/*
 * Starts real child processes and checks what StartProcess reports, which folder and descriptors
 * the child gets, and what WaitForExit returns. A child leaves its findings as files in a
 * temporary folder, and the test polls for them because the child runs on its own. Where the exit
 * status matters, reaping is switched off so that WaitForExit can collect it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/files.h"
#include "testsupport/eventually.h"
#include "testsupport/temp_folder.h"

namespace platform {
namespace {

using testsupport::Eventually;

using namespace std::chrono_literals;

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

TEST(ProcessTest, MissingProgramIsReportedWithItsErrorNumber) {
  int error = 0;
  ProcessOptions options;
  // The options carry a pointer, so the int must live until StartProcess has returned.
  options.error = &error;
  EXPECT_EQ(StartProcess("/no/such/program", {}, options), std::nullopt);
  EXPECT_EQ(error, ENOENT);
}

TEST(ProcessTest, ChildRunsInTheWorkingFolderWithOnlyTheStandardStreams) {
  testsupport::TempFolder temp{"platform"};
  // A descriptor this program leaves inheritable must not reach the child.
  const int inherited = ::dup(STDERR_FILENO);
  // Above the three standard streams, which the child does keep. dup leaves close-on-exec off, so
  // a plain fork and exec would pass this copy on.
  ASSERT_GE(inherited, 3);
  // $$ is the shell's own process id, so the script looks into its own descriptor table. It writes
  // "where" before "fd", so waiting for "fd" covers both files.
  const std::string script = "pwd > where; if [ -e /proc/$$/fd/" + std::to_string(inherited) +
                             " ]; then echo open; else echo closed; fi > fd";
  ProcessOptions options;
  options.working_folder = temp.path();
  const auto pid = StartProcess("/bin/sh", {"-c", script}, options);
  ::close(inherited);
  ASSERT_TRUE(pid.has_value());
  // The redirection creates "fd" empty before echo fills it; the newline shows that the text is
  // complete.
  EXPECT_TRUE(Eventually([&] { return ReadWholeFile(temp.path() / "fd").value_or("").ends_with("\n"); }));
  EXPECT_EQ(ReadWholeFile(temp.path() / "where"), temp.path().string() + "\n");
  EXPECT_EQ(ReadWholeFile(temp.path() / "fd"), "closed\n");
}

TEST(ProcessTest, WaitForExitGivesTheExitCodeOrTheSignalOnce) {
  ProcessOptions options;
  // With automatic reaping the exit status could be gone before WaitForExit asks for it.
  options.reap = false;
  const auto exits = StartProcess("/bin/sh", {"-c", "exit 3"}, options);
  // exec: the signal must reach the sleep itself, or a sleep outlives the test and holds ctest's pipe.
  const auto sleeps = StartProcess("/bin/sh", {"-c", "exec sleep 30"}, options);
  ASSERT_TRUE(exits && sleeps);
  EXPECT_EQ(WaitForExit(*exits, 10s), 3);
  EXPECT_EQ(WaitForExit(*exits, 0ms), -1);  // reaped by the call before
  // No value means the child still runs after 50 ms, unlike -1, which means there is no child to
  // wait for.
  EXPECT_EQ(WaitForExit(*sleeps, 50ms), std::nullopt);
  ::kill(*sleeps, SIGTERM);
  // Death by a signal is reported as shells do it, 128 plus the signal number: 143 for SIGTERM.
  EXPECT_EQ(WaitForExit(*sleeps, 10s), 128 + SIGTERM);
  EXPECT_EQ(WaitForExit(-1, 0ms), -1);  // never any child at all
}

}  // namespace
}  // namespace platform
