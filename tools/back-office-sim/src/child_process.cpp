/*
 * Runs a program as a child whose exit code can be read, and leaves no child behind when its owner
 * goes.
 */
#include "back_office_sim/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/process.h"

namespace back_office_sim {

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& working_folder,
                                                  std::string* error) {
  int failure = 0;
  platform::ProcessOptions options;
  options.working_folder = working_folder;
  options.reap = false;  // Wait reaps it and reads the exit code
  options.error = &failure;
  const std::optional<pid_t> pid = platform::StartProcess(program.string(), args, options);
  if (!pid) {
    if (error) *error = "cannot start " + program.string() + ": " + std::strerror(failure);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(*pid));
}

// A child that is still running gets SIGTERM, then waitpid blocks until it has ended, so no zombie
// remains.
ChildProcess::~ChildProcess() {
  if (exit_code_) return;
  if (Wait(std::chrono::milliseconds(0))) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

// The exit code is kept after the first success, because a reaped pid cannot be waited for again.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (!exit_code_) exit_code_ = platform::WaitForExit(pid_, timeout);
  return exit_code_;
}

}  // namespace back_office_sim
