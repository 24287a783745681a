/*
 * Each append measures the file on disk and empties it first when the new text would carry it past
 * kMaxBytes.
 */
#include "bridge/core/exchange_log.h"

#include <fstream>
#include <system_error>

#include "shared/back_office.h"

namespace bridge {

bool ExchangeLog::Reset() {
  return shared::WriteExchangeFile(file_, "");
}

bool ExchangeLog::Append(const std::string& heading, const std::vector<std::string>& lines) {
  std::string text = heading + "\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  std::error_code ec;
  // A missing file sets ec, so the size check is skipped and the append below creates it.
  const auto size = std::filesystem::file_size(file_, ec);
  if (!ec && size + text.size() > kMaxBytes) {
    if (!Reset()) return false;
  }
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

}  // namespace bridge
