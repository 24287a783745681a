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

  // True once a window socket stands in `message_folder` (the WINMSG_DIR the program was given) within
  // `limit`: the program is up.
  static bool WaitForWindow(const std::filesystem::path& message_folder, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (WindowsIn(message_folder) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Window sockets in `message_folder` (its own lock and claim files, named with a dot, do not count).
  static int WindowsIn(const std::filesystem::path& message_folder) {
    std::error_code ec;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(message_folder, ec)) {
      if (entry.is_socket(ec)) ++count;
    }
    return count;
  }
  void Signal(int signal) const { ::kill(pid_, signal); }
  // The exit status (WEXITSTATUS, or 128 + the signal) once the program has ended within `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
    if (!status_) status_ = platform::WaitForExit(pid_, limit);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace testsupport
