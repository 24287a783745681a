// The operator login's files in the exchange folder: the request line the manager writes into DL.TXT and
// the back office's answer that replaces it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace termmanager {

inline constexpr char kLoginAnswerStale[] = "DLA.Txt";

// Operator number, blanks up to 5 bytes, then the password as typed (GBK bytes).
std::string LoginLine(std::string_view operator_number, std::string_view password);
// Writes DL.TXT (the folder is created when missing) and deletes DLA.Txt; false when DL.TXT could not be
// written.
bool WriteLoginRequest(const std::filesystem::path& exchange_folder, std::string_view operator_number,
                       std::string_view password);
// True only when line 1 of DL.TXT is exactly "1"; a missing, empty or unreadable file is a refusal.
bool ReadLoginAnswer(const std::filesystem::path& exchange_folder);

}  // namespace termmanager
