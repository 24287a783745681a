#include "shared/daily_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/files.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace shared {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPending = 1u << 20;

std::string DayName(const std::string& pattern, int days_ago) {
  return FormatLocalTime(pattern, std::time(nullptr) - static_cast<std::time_t>(days_ago) * 24 * 3600);
}

}  // namespace

fs::path DailyLogFile(const fs::path& program_folder, const std::string& pattern, int days_ago) {
  return platform::ResolveNoCase(program_folder, "log") / DayName(pattern, days_ago);
}

DailyLog::DailyLog(fs::path program_folder, std::string file_pattern, bool detail)
    : program_folder_(std::move(program_folder)), file_pattern_(std::move(file_pattern)), detail_(detail) {}

DailyLog::~DailyLog() {
  CloseFile();
}

void DailyLog::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_name_.clear();
}

fs::path DailyLog::CurrentFile() const {
  return FileOfDay(0);
}

fs::path DailyLog::FileOfDay(int days_ago) const {
  return DailyLogFile(program_folder_, file_pattern_, days_ago);
}

bool DailyLog::Append(std::string_view text) {
  // The day's name and whether the open file is still in its folder are looked at once a second: lines
  // come much faster than that, and each look is a system call.
  const std::time_t now = std::time(nullptr);
  if (fd_ >= 0 && now != checked_at_) {
    checked_at_ = now;
    // A file removed while open (logs cleared by hand) would swallow every later line.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0 || DayName(file_pattern_, 0) != open_name_) CloseFile();
  }
  if (fd_ < 0) {
    checked_at_ = now;
    const fs::path file = CurrentFile();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    open_name_ = file.filename().string();
  }
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      CloseFile();
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void DailyLog::WriteLog(std::string_view line) {
  std::lock_guard lock(mutex_);
  // One call, one line: text that came from outside cannot start a forged line of its own.
  const std::size_t start = pending_.size();
  pending_.append(line.size() > kMaxLogLineBytes ? CutForLog(line) : std::string(line));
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
