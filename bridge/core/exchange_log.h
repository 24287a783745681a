// The exchange log TXT/logfile.txt: every request and reply file, appended as it happens (never held in
// memory) and started afresh when it grows past its cap.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bridge {

class ExchangeLog {
 public:
  static constexpr std::size_t kMaxBytes = 8u << 20;

  explicit ExchangeLog(std::filesystem::path file) : file_(std::move(file)) {}
  // Writes the file empty.
  bool Reset();
  // Appends the heading and the lines (GBK), each ended by CR LF.
  bool Append(const std::string& heading, const std::vector<std::string>& lines);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace bridge
