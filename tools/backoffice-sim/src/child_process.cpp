/*
 * Runs a program as a child process and reports how it ended. Start spawns it and hands back an
 * owner of its pid; Wait polls for the exit and keeps the code in exit_code_, and the destructor
 * stops a child that is still running.
 */
#include "backoffice_sim/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace backoffice_sim {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

int ExitCode(int status) {
  // A child ended by a signal gets 128 plus the signal number, as in a shell: SIGTERM (15) gives
  // 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& working_folder,
                                                  std::string* error) {
  std::vector<std::string> strings{program.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Taken only once strings is complete, since growing it could move the characters these pointers
  // refer to.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns the error number itself, so rc is used and not errno.
    if (error) *error = "cannot start " + program.string() + ": " + std::strerror(rc);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  // A reaped pid may belong to another process by now, so it must not be signalled.
  if (exit_code_) return;
  // Even a zero timeout tries waitpid once, which reaps a child that has already ended instead of
  // signalling it.
  if (Wait(std::chrono::milliseconds(0))) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_code_) {
    int status = 0;
    const pid_t rc = waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
      exit_code_ = ExitCode(status);
    } else if (rc < 0) {
      exit_code_ = -1;  // not ours to reap any more
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return exit_code_;
}

}  // namespace backoffice_sim
