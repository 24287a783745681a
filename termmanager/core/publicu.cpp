#include "termmanager/core/publicu.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace termmanager {
namespace fs = std::filesystem;
namespace {

void EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder)) throw std::runtime_error("Cannot create " + folder.string());
}

// Appends `line` to the file of `size` bytes. A line that does not go out whole is taken back, so that the
// file holds whole lines only.
bool AppendToFile(const fs::path& file, std::uintmax_t size, std::string_view line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) line.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!ok && ::ftruncate(fd, static_cast<off_t>(size)) != 0) ok = false;
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool LoadTxtFile(const fs::path& exchange_folder, std::string_view name, std::vector<std::string>& lines) {
  lines.clear();
  EnsureFolder(exchange_folder);
  const fs::path file = platform::ResolveNoCase(exchange_folder, std::string(name) + ".Txt");
  auto read = shared::ReadExchangeLines(file);
  if (!read) return false;
  lines = std::move(*read);
  return true;
}

bool SaveTxtFile(const fs::path& exchange_folder, std::string_view name,
                 const std::vector<std::string>& lines) {
  EnsureFolder(exchange_folder);
  return shared::WriteExchangeLines(platform::ResolveNoCase(exchange_folder, std::string(name) + ".Txt"),
                                    lines);
}

void WriteTextFile(const fs::path& path, std::string_view text) {
  if (!platform::WriteFileAtomic(path, std::string(text) + "\r\n"))
    throw std::runtime_error("Cannot Create " + path.string());
}

void WriteLogEntry(const std::string& value, const std::string& key, const fs::path& log_file,
                   const std::string& section) {
  try {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(log_file, ec);
    if (ec || size / 128 > kLogEntryLimitBlocks) {
      // A log that is not there (or cannot be sized), or that has grown past its limit, starts empty.
      platform::WriteFileAtomic(log_file, "");
    } else if (const auto bytes = platform::ReadWholeFile(log_file, (kLogEntryLimitBlocks + 1) * 128)) {
      // Entries come in bursts (a port failing, a flood of messages) and their keys are new: a new last
      // line is the same file as the ini rewrite would give, without writing all of it again.
      const auto line =
          platform::IniFile::AppendedLine(*bytes, section, key, shared::BlankControlBytes(value));
      if (line && AppendToFile(log_file, bytes->size(), *line)) return;
    }
    platform::IniFile ini(log_file);
    ini.WriteString(section, key, shared::BlankControlBytes(value));
    ini.Save();
  } catch (...) {
    // The log never stops the program.
  }
}

bool IsNumber(std::string_view text) {
  const std::string_view t = shared::TrimBytes(text);
  if (t.empty()) return false;
  int dots = 0;
  bool digit = false;
  for (char c : t) {
    if (c == '.') {
      if (++dots > 1) return false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

std::string NumText(std::string_view text) {
  if (!IsNumber(text)) return "0";
  std::string t(shared::TrimBytes(text));
  std::string whole = t.substr(0, t.find('.'));
  std::string fraction = t.find('.') == std::string::npos ? "" : t.substr(t.find('.') + 1);
  while (whole.size() > 1 && whole.front() == '0') whole.erase(0, 1);
  if (whole.empty()) whole = "0";
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? whole : whole + "." + fraction;
}

}  // namespace termmanager
