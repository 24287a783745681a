// Starting other programs: no shell, arguments passed as they are, only the standard streams inherited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  std::filesystem::path working_folder;  // empty: this process's
  bool reap = true;                      // reaped when it ends; false: the caller waits for it itself
  int* error = nullptr;                  // set to the system error number when the start fails
};

// Starts `program` (a path, or a name looked up on PATH) with `args` after argv[0]. Returns the process id,
// or nullopt when it could not be started.
std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& args = {},
                                  const ProcessOptions& options = {});

// The exit status of a child started with reap = false, once it has ended within `limit` (0: look once):
// its exit code, 128 + the signal that ended it, or -1 when `pid` is no child of ours to reap (any more).
// nullopt while it still runs. The child is reaped by the call that sees it end.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit);

// Opens a file, folder or address with the desktop's default handler (xdg-open).
bool ShellOpen(const std::string& target);
// The same, with xdg-open left for the caller to reap: WaitForExit tells how it went (0: a program took
// the target; 2: no such file; 3: no program for it). nullopt when xdg-open cannot be started.
std::optional<pid_t> StartShellOpen(const std::string& target);

}  // namespace platform
