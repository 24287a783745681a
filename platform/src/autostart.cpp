/*
 * Keeps one desktop entry per name in the autostart folder and reads, writes or deletes its
 * command. Reading, writing and deleting refuse a name that is not plain before it becomes a path.
 * The command is escaped on writing and unescaped on reading, so a caller gets back the text it
 * stored, while AutostartCommand does the separate job of quoting a program and its arguments into
 * such a command.
 */
#include "platform/autostart.h"

#include <cstdlib>
#include <mutex>

#include "path_override.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/text_escapes.h"

namespace platform {
namespace {

constexpr char kSection[] = "Desktop Entry";

detail::PathOverride folder_override;

fs::path EntryPath(std::string_view name) {
  return AutostartFolder() / (std::string(name) + ".desktop");
}

std::string QuoteArgument(std::string_view argument) {
  std::string out = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A percent sign starts a field code in an Exec line, so it is doubled: the argument 5%$ comes
    // out as "5%%\$", quotes included.
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string AutostartCommand(const fs::path& program, const std::vector<std::string>& args) {
  std::string command = QuoteArgument(program.string());
  for (const auto& arg : args) command += ' ' + QuoteArgument(arg);
  return command;
}

fs::path AutostartFolder() {
  if (auto folder = folder_override.Get()) return *folder;
  return detail::UserConfigFolder() / "autostart";
}

void SetAutostartFolderForTesting(const fs::path& folder) {
  folder_override.Set(folder);
}

std::optional<std::string> ReadAutostart(std::string_view name) {
  if (!IsPlainName(name)) return std::nullopt;
  const IniFile entry(EntryPath(name));
  if (!entry.SectionExists(kSection)) return std::nullopt;
  // The default is a line feed, which no value on a single line can hold, so a missing Exec key is
  // told apart from an empty one.
  const std::string exec = entry.ReadString(kSection, "Exec", "\n");
  if (exec == "\n") return std::nullopt;
  return UnescapeText(exec);
}

bool WriteAutostart(std::string_view name, std::string_view command) {
  if (!IsPlainName(name)) return false;
  std::error_code ec;
  fs::create_directories(AutostartFolder(), ec);
  // Desktop files end lines with LF alone; the escapes keep any command text on its one line.
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + EscapeText(name) +
                           "\nExec=" + EscapeText(command) + "\nX-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomic(EntryPath(name), text);
}

bool DeleteAutostart(std::string_view name) {
  if (!IsPlainName(name)) return false;
  std::error_code ec;
  // Removing an entry that does not exist sets no error, so the result is true then as well.
  fs::remove(EntryPath(name), ec);
  return !ec;
}

}  // namespace platform
