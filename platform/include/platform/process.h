// Starting other programs: no shell, arguments passed as they are, only the standard streams inherited.
#pragma once

#include <sys/types.h>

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

// Opens a file, folder or address with the desktop's default handler (xdg-open).
bool ShellOpen(const std::string& target);

}  // namespace platform
