// A program binary started by a test (no shell), whose exit status the test can wait for.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace testsupport {

class SpawnedProgram {
 public:
  // Starts `program` with `args` in `folder`; the environment is this process's.
  SpawnedProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& folder) {
    // The child changes folder itself: this process's folder stays put for its other threads.
    platform::ProcessOptions options;
    options.working_folder = folder;
    options.reap = false;  // WaitForExit reads the status
    pid_ = platform::StartProcess(program, args, options).value_or(-1);
  }
  ~SpawnedProgram() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  void Signal(int signal) const { ::kill(pid_, signal); }
  // The exit status (WEXITSTATUS, or 128 + the signal) once the program has ended within `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace testsupport
