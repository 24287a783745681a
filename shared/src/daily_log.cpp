#include "shared/daily_log.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "platform/files.h"

namespace shared {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPending = 1u << 20;

std::string DayName(const std::string& pattern, int days_ago) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) -
                        static_cast<std::time_t>(days_ago) * 24 * 3600;
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[256];
  return std::string(name, std::strftime(name, sizeof name, pattern.c_str(), &tm));
}

}  // namespace

fs::path DailyLogFile(const fs::path& program_folder, const std::string& pattern, int days_ago) {
  return platform::ResolveNoCase(program_folder, "log") / DayName(pattern, days_ago);
}

DailyLog::DailyLog(fs::path program_folder, std::string file_pattern, bool detail)
    : program_folder_(std::move(program_folder)), file_pattern_(std::move(file_pattern)), detail_(detail) {}

fs::path DailyLog::CurrentFile() const {
  return FileOfDay(0);
}

fs::path DailyLog::FileOfDay(int days_ago) const {
  return DailyLogFile(program_folder_, file_pattern_, days_ago);
}

bool DailyLog::Append(std::string_view text) {
  const fs::path file = CurrentFile();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}

void DailyLog::WriteLog(std::string_view line) {
  std::lock_guard lock(mutex_);
  // One call, one line: text that came from outside cannot start a forged line of its own.
  const std::size_t start = pending_.size();
  pending_.append(line);
  std::replace_if(
      pending_.begin() + static_cast<std::ptrdiff_t>(start), pending_.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
  pending_.append("\r\n");
  if (Append(pending_)) {
    pending_.clear();
  } else if (pending_.size() > kMaxPending) {
    // A log that stays unwritable must not eat memory: the oldest lines go first.
    const std::size_t cut = pending_.find("\r\n", pending_.size() - kMaxPending);
    pending_.erase(0, cut == std::string::npos ? pending_.size() : cut + 2);
  }
}

void DailyLog::WriteDetailLog(std::string_view title, std::string_view text) {
  if (!detail_) return;
  std::string block = "\r\n";
  block.append(title).append("\r\n").append(text);
  std::lock_guard lock(mutex_);
  Append(block);
}

}  // namespace shared
