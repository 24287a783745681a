/*
 * Appends text to a log file named after the local date, opening it anew for each write, so output
 * moves to a new file after midnight. Ordinary lines pass through a pending buffer that is emptied
 * only after a successful write, so a failed line is retried with the next one. Detail blocks
 * bypass that buffer and are dropped on failure. One mutex covers buffer and file.
 */
#include "gateway/core/daily_log.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "platform/files.h"

namespace gateway {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPending = 1u << 20;

DailyLog::DailyLog(fs::path program_folder, bool detail)
    : program_folder_(std::move(program_folder)), detail_(detail) {}

fs::path DailyLog::CurrentFile() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[32];
  const std::size_t n = std::strftime(name, sizeof name, "MORLUND%Y%m%d.log", &tm);
  return platform::ResolveNoCase(program_folder_, "log") / std::string(name, n);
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
  // One call, one line: text a handheld sent cannot start a forged line of its own.
  const std::size_t start = pending_.size();
  // Line breaks are replaced only from `start` on, which keeps the CR LF endings of lines still
  // waiting.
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
    // With 10 bytes too many, the search starts at offset 10 and the cut falls after the next line
    // end, so no partial line remains.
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

}  // namespace gateway
