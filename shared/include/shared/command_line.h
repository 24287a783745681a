// What every executable tells about itself on --help and --version, answered before it creates or starts
// anything, and the one way a start that fails says so on standard error. Texts are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

struct ProgramArgument {
  std::string form;     // as written on the command line: "<后台窗口句柄>", "[--port 端口]"
  std::string meaning;  // one line
};

struct ProgramUsage {
  std::string name;         // the executable's file name
  std::string description;  // one line
  std::vector<ProgramArgument> arguments;
  std::vector<std::string> notes;  // further lines after the arguments (environment, files)
};

// The version of every executable of the system: the project's, set when the build is configured.
std::string_view ProgramVersion();

std::string HelpText(const ProgramUsage& usage);
std::string VersionText(const ProgramUsage& usage);

// Looks for "--help" or "--version" among the arguments up to a "--" (what follows it belongs to another
// program). When one is there, its answer goes to standard output and the result is the status to end with
// (0); otherwise nullopt. The first thing main does.
std::optional<int> AnswerHelpOrVersion(int argc, const char* const* argv, const ProgramUsage& usage);

// A start that fails: "<name>: <text>" on standard error, `text` being what the program's log gets; the
// result is `status`, the non-zero status to end with. Window programs show the message too, through
// shared::ReportStartFailure (shared/start_failure.h).
int StartFailed(std::string_view name, std::string_view text, int status = 1);

// The status of a command line the program cannot use (a missing or malformed argument).
inline constexpr int kBadCommandLine = 2;

}  // namespace shared
