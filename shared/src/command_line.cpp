/*
 * Builds the help and version texts from a program's ProgramUsage and answers those two options
 * before the program starts its work. AnswerHelpOrVersion prints to standard output and returns
 * the status to end with, or nullopt when the program should go on. StartFailed reports a failed
 * start on standard error.
 */
#include "shared/command_line.h"

#include <algorithm>
#include <cstdio>

#ifndef PROGRAM_VERSION
#error "PROGRAM_VERSION comes from the project's version (CMakeLists.txt)"
#endif

namespace shared {
namespace {

// Columns a terminal gives the text: one for ASCII, two for a wide (CJK) character.
std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  // Counts lead bytes only, so "版本" is six bytes but four columns. Every character outside ASCII
  // is taken as wide.
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      ++width;
    } else if (byte >= 0xC0) {
      width += 2;  // a lead byte; the continuation bytes add nothing
    }
  }
  return width;
}

void Write(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

std::string_view ProgramVersion() {
  return PROGRAM_VERSION;
}

std::string HelpText(const ProgramUsage& usage) {
  std::vector<ProgramArgument> rows = usage.arguments;
  rows.push_back({"--help", "显示本说明后退出"});
  rows.push_back({"--version", "显示版本后退出"});

  std::string text = "用法：" + usage.name;
  for (const ProgramArgument& argument : usage.arguments) text += " " + argument.form;
  text += "\n" + usage.description + "\n\n参数：\n";
  std::size_t column = 0;
  // Pads by display columns, not bytes, or rows with Chinese forms would not line up. With
  // "--version" (9) the widest, "--help" (6) gets 3 + 2 blanks.
  for (const ProgramArgument& row : rows) column = std::max(column, DisplayWidth(row.form));
  for (const ProgramArgument& row : rows) {
    text += "  " + row.form + std::string(column - DisplayWidth(row.form) + 2, ' ') + row.meaning + "\n";
  }
  if (!usage.notes.empty()) {
    text += "\n";
    for (const std::string& note : usage.notes) text += note + "\n";
  }
  return text;
}

std::string VersionText(const ProgramUsage& usage) {
  return usage.name + " 版本 " + std::string(ProgramVersion()) + "\n";
}

std::optional<int> AnswerHelpOrVersion(int argc, const char* const* argv, const ProgramUsage& usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // What follows "--" is not an option, even if it reads "--help".
    if (argument == "--") break;
    if (argument == "--help") {
      Write(stdout, HelpText(usage));
      return 0;
    }
    if (argument == "--version") {
      Write(stdout, VersionText(usage));
      return 0;
    }
  }
  return std::nullopt;
}

int StartFailed(std::string_view name, std::string_view text, int status) {
  std::string line(name);
  line += ": ";
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  Write(stderr, line);
  // A failed start must not end with 0, so that status becomes 1.
  return status != 0 ? status : 1;
}

}  // namespace shared
