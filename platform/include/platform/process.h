// Starting other programs: no shell, arguments passed as they are; finished children are reaped.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts `program` (a path, or a name looked up on PATH) with `args` after argv[0]. Returns the process id,
// or nullopt when it could not be started. The child is reaped when it ends.
std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& args = {});

// Opens a file, folder or address with the desktop's default handler (xdg-open).
bool ShellOpen(const std::string& target);

}  // namespace platform
