// TTransTxt: translates between the terminals' numbered commands and the back office's request files, waits
// for the back office's replies, and reads the exchange folder's tables for the rest of the program.
#pragma once

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "termmanager/core/build_profile.h"
#include "termmanager/core/port_table.h"
#include "termmanager/core/worker_queue.h"

namespace termmanager {

struct CommandInfo {
  std::string code;  // 4 GBK bytes
  std::vector<int> widths;
};

inline constexpr auto kReplyWait = std::chrono::seconds(20);
inline constexpr auto kTablesWait = std::chrono::seconds(5);
// A table longer than this is sent as its first lines only: record numbers must stay within two bytes.
inline constexpr int kMaxTableRecords = 39999;

class TTransTxt {
 public:
  // `post` posts WM_BACKOFFICE with the given lParam to the back office; false when it was dropped.
  TTransTxt(const BuildProfile& profile, std::filesystem::path exchange_folder, WorkerQueue& queue,
            std::function<bool(std::int64_t)> post);

  const BuildProfile& profile() const { return profile_; }
  const std::filesystem::path& exchange_folder() const { return folder_; }

  CommandInfo GetCommand(int command) const;
  static std::string CutFields(std::string_view data, std::span<const int> widths);
  // One cut order record -> the line written: the three time bytes become "HH:MM:SS".
  std::string FormatOrderLine(std::string_view line, int record_length) const;
  // The lines of the request file for command `command` of terminal `number`.
  std::vector<std::string> BuildRequestLines(int command, std::string_view number, std::string_view data,
                                             int record_length) const;
  // Builds and writes T<slot>.TXT (after removing a stale R<slot>.TXT); the header goes to t.Header.
  // False when the file could not be written.
  bool WriteRequest(int slot, int command, TDcjXx& terminal, std::string_view data);
  bool PostToBackOffice(std::int64_t lparam) { return post_(lparam); }

  // Waits up to 20 s for a WM_WORKER_REPLY of slot 1..8 whose R<n>.TXT starts with `header`.
  bool ReadReply(const std::string& header);
  const std::vector<std::string>& Lines() const { return lines_; }
  // Posts BO_DOWNLOAD_DATA and waits up to 5 s for the back office's confirmation while `running` holds.
  bool AskForTables(const std::atomic<bool>& running);

  // The port table from 基站.TXT and 点菜机.TXT; `skipped` gets a line for each terminal number out of range.
  std::vector<TMComDcj> LoadStationTables(std::vector<std::string>* skipped = nullptr) const;
  // Line 1 of 酒店名称.TXT; nullopt when missing or empty.
  std::optional<std::string> GetRestaurantName() const;

  // Download tables: the line count of table j (0 when unreadable); the table stays loaded.
  int GetTableLineCount(int table);
  std::string GetTableLine(int k) const;

 private:
  std::vector<std::string> LoadTable(std::string_view utf8_name) const;

  const BuildProfile& profile_;
  std::filesystem::path folder_;
  WorkerQueue& queue_;
  std::function<bool(std::int64_t)> post_;
  std::vector<std::string> lines_;
};

}  // namespace termmanager
