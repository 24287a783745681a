/*
 * Starts child programs, opens targets through xdg-open and waits for a child with a time limit.
 * An exit status can be collected only once, either by the detached thread that StartProcess
 * starts when options.reap is set or by WaitForExit, so a pid meant for WaitForExit has to be
 * started with reap off, as StartShellOpen does.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// One waiting thread per child, so no SIGCHLD handler is taken from the program.
void ReapWhenDone(pid_t pid) {
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sockets, locks and claims of this program stay its own.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  }
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawnp returns the error number itself instead of leaving it in errno.
    if (options.error) *options.error = rc;
    return std::nullopt;
  }
  if (options.reap) ReapWhenDone(pid);
  return pid;
}

std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return -1;  // waitpid would take any child
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal gives 128 plus the signal's number, as in shells: SIGKILL, 9,
    // gives 137.
    if (rc == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (rc < 0 && errno != EINTR) return -1;
    // Checked after waitpid, so a limit of zero still looks once. A child that outlasts the limit
    // is left running.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ShellOpen(const std::string& target) {
  return StartProcess("xdg-open", {target}).has_value();
}

std::optional<pid_t> StartShellOpen(const std::string& target) {
  ProcessOptions options;
  options.reap = false;
  return StartProcess("xdg-open", {target}, options);
}

}  // namespace platform
