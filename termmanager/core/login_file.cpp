/*
 * Passes an operator's login to the back office through one exchange file: WriteLoginRequest
 * stores the line that LoginLine builds, and ReadLoginAnswer later looks for the verdict in that
 * same file.
 */
#include "termmanager/core/login_file.h"

#include <system_error>
#include <vector>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace termmanager {
namespace fs = std::filesystem;

// "007" and "ab" give "007  ab"; a number longer than 5 bytes is not cut.
std::string LoginLine(std::string_view operator_number, std::string_view password) {
  std::string line(operator_number);
  if (line.size() < 5) line.append(5 - line.size(), ' ');
  return line + std::string(password);
}

bool WriteLoginRequest(const fs::path& exchange_folder, std::string_view operator_number,
                       std::string_view password) {
  std::error_code ec;
  fs::create_directories(exchange_folder, ec);
  // Control bytes would give the back office a second line.
  const bool written = shared::WriteExchangeLines(
      shared::LoginFile(exchange_folder), {shared::BlankControlBytes(LoginLine(operator_number, password))});
  // This runs even when the write failed, and a failed removal is not reported.
  if (const auto stale = platform::FindNoCase(exchange_folder, kLoginAnswerStale)) fs::remove(*stale, ec);
  return written;
}

bool ReadLoginAnswer(const fs::path& exchange_folder) {
  const auto lines = shared::ReadExchangeLines(shared::LoginFile(exchange_folder));
  return lines && !lines->empty() && lines->front() == "1";
}

}  // namespace termmanager
