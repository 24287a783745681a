#include "termmanager/core/publicu.h"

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
    if (!ec && size / 128 > kLogEntryLimitBlocks) {
      platform::WriteFileAtomic(log_file, "");
    } else if (ec) {
      platform::WriteFileAtomic(log_file, "");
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
