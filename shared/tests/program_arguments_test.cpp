// Every executable answers --help and --version before it creates or starts anything, and the device
// programs that cannot use their command line say why and end non-zero. Each run is of a copy of the
// executable alone in a fresh folder, which is its program folder and current folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "shared/command_line.h"
#include "testsupport/temp_folder.h"

// POSIX leaves it to the program to declare this variable. RunAlone passes it to posix_spawn,
// which is how the settings made through ScopedEnv reach the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// "name=path|name=path|...", from the build.
std::map<std::string, fs::path> ProgramFiles() {
  std::map<std::string, fs::path> files;
  std::istringstream list(PROGRAM_FILES);
  for (std::string entry; std::getline(list, entry, '|');) {
    // An entry without "=" is skipped. The first "=" ends the name, so a path may hold further
    // ones, but never a "|".
    if (const auto equals = entry.find('='); equals != std::string::npos) {
      files[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
  }
  return files;
}

struct ProgramRun {
  // Stays -1 when the program could not be spawned; a finished run gives 0 or more, so the two
  // cannot be confused.
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> left_behind;  // what the run created in its folder, besides the executable
  bool messages_used = false;            // it made the window-message folder
};

ProgramRun RunAlone(const std::string& name, const std::vector<std::string>& args) {
  testsupport::TempFolder folder("program_arguments");
  // The captured output and the message folder live apart from the program's folder, otherwise
  // they would be counted in left_behind.
  testsupport::TempFolder streams("program_arguments_streams");
  testsupport::ScopedEnv env;
  env.MessagesIn(streams.path()).MachineKeyIn(folder.path()).Set("QT_QPA_PLATFORM", "offscreen");
  // These point into the program's folder so that a file written below any of them shows up in
  // left_behind.
  env.Set("HOME", folder.path()).Set("XDG_RUNTIME_DIR", folder.path()).Set("SERIAL_PORT_DIR", folder.path());
  const fs::path program = folder.path() / name;
  fs::copy_file(ProgramFiles().at(name), program);

  // posix_spawn wants a null-terminated array of non-const pointers. They point into program and
  // args, which outlive the call: {"x12"} becomes the program path, "x12", nullptr.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string out_file = streams.path() / "out";
  const std::string err_file = streams.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in the order they are added. Output goes to files rather than
  // pipes, so the parent can wait first and read afterwards without a full pipe blocking the
  // child.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
  pid_t pid = 0;
  ProgramRun run;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without a child there is nothing to wait for, and waitpid must not run with pid 0.
  if (rc != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A run ended by a signal gets 128 plus its number, as in a shell: signal 11 gives 139, so a
  // crash never passes for status 0.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = platform::ReadWholeFile(out_file).value_or("");
  run.err = platform::ReadWholeFile(err_file).value_or("");
  // The listing is not recursive: a new subfolder counts as one entry, whatever it holds.
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    if (entry.path() != program) run.left_behind.push_back(entry.path().filename().string());
  }
  run.messages_used = fs::exists(streams.path() / "winmsg");
  return run;
}

TEST(ProgramArgumentsTest, HelpAndVersionAnswerAtOnceAndCreateNothing) {
  for (const auto& [name, file] : ProgramFiles()) {
    const ProgramRun help = RunAlone(name, {"--help"});
    EXPECT_EQ(help.status, 0) << name << ": " << help.err;
    EXPECT_TRUE(help.out.starts_with("用法：" + name)) << name << ": " << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << name;
    EXPECT_EQ(help.err, "") << name;
    EXPECT_EQ(help.left_behind, std::vector<std::string>{}) << name;
    EXPECT_FALSE(help.messages_used) << name;

    // Where the arguments hold more than the option, the answer still comes first.
    const ProgramRun version = RunAlone(name, {"12345", "--version"});
    EXPECT_EQ(version.status, 0) << name << ": " << version.err;
    // The whole output is compared, so any extra line fails, even one about the argument 12345.
    EXPECT_EQ(version.out, name + " 版本 " + std::string(shared::ProgramVersion()) + "\n") << name;
    EXPECT_EQ(version.left_behind, std::vector<std::string>{}) << name;
    EXPECT_FALSE(version.messages_used) << name;
  }
}

TEST(ProgramArgumentsTest, DeviceProgramsWithoutAUsableHandleSayWhyAndEndNonZero) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"Pellgrin", {}, "Pellgrin: 没有后台窗口句柄"},
      {"Pellgrin", {"abc"}, "Pellgrin: “abc”不是有效的后台窗口句柄"},
      {"Basilon", {}, "Basilon: 没有后台窗口句柄"},
      {"Basilon", {"x12"}, "Basilon: “x12”不是有效的整数值"},
      {"Corvella", {"-5"}, "Corvella: “-5”不是有效的整数值"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunAlone(c.program, c.args);
    EXPECT_EQ(run.status, shared::kBadCommandLine) << c.program << " " << c.says;
    // Only the beginning is pinned; the program may print more after the reason.
    EXPECT_TRUE(run.err.starts_with(c.says)) << run.err;
    EXPECT_EQ(run.out, "") << c.program;
    EXPECT_EQ(run.left_behind, std::vector<std::string>{}) << c.program << " " << c.says;
  }
}

}  // namespace
