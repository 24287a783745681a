#include "platform/autostart.h"

#include <cstdlib>
#include <mutex>

#include "path_override.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace platform {
namespace {

constexpr char kSection[] = "Desktop Entry";

detail::PathOverride folder_override;

fs::path EntryPath(std::string_view name) {
  return AutostartFolder() / (std::string(name) + ".desktop");
}

// Desktop-entry string escapes, so any command text survives the round trip on one line.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 's':
        out += ' ';
        break;
      default:
        out += text[i];
    }
  }
  return out;
}

std::string QuoteArgument(std::string_view argument) {
  std::string out = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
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
  const std::string exec = entry.ReadString(kSection, "Exec", "\n");
  if (exec == "\n") return std::nullopt;
  return Unescape(exec);
}

bool WriteAutostart(std::string_view name, std::string_view command) {
  if (!IsPlainName(name)) return false;
  std::error_code ec;
  fs::create_directories(AutostartFolder(), ec);
  // Desktop files end lines with LF alone.
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + Escape(name) +
                           "\nExec=" + Escape(command) + "\nX-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomic(EntryPath(name), text);
}

bool DeleteAutostart(std::string_view name) {
  if (!IsPlainName(name)) return false;
  std::error_code ec;
  fs::remove(EntryPath(name), ec);
  return !ec;
}

}  // namespace platform
