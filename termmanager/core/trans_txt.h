// TTransTxt: translates between the terminals' numbered commands and the back office's request files, waits
// for the back office's replies, and reads the exchange folder's tables for the rest of the program.
#pragma once

#include <array>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "shared/exchange_cycle.h"
#include "termmanager/core/build_profile.h"
#include "termmanager/core/port_table.h"
#include "termmanager/core/worker_queue.h"

namespace termmanager {

struct CommandInfo {
  std::string code;  // 4 GBK bytes
  std::vector<int> widths;
};

inline constexpr auto kTablesWait = std::chrono::seconds(5);
// A table longer than this is sent as its first lines only: record numbers must stay within two bytes.
inline constexpr int kMaxTableRecords = 39999;

class TTransTxt {
 public:
  // `back_office` gives the back office's window as it is now (0 while it is not known); `post` carries
  // WM_BACKOFFICE to it (platform::Post in the program).
  TTransTxt(const BuildProfile& profile, std::filesystem::path exchange_folder, WorkerQueue& queue,
            std::function<platform::Hwnd()> back_office, shared::ExchangeCycle::Poster post);
  // A stand-in back office reached through `post` alone: it takes WM_BACKOFFICE's lParam and returns false
  // when the message was dropped (never meaning that the back office is gone).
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

  // Worker thread. Builds the request and sends it through the exchange cycle of `slot` (1..8): a stale
  // R<slot>.TXT removed (tried up to 30 times) and T<slot>.TXT written (up to 31 attempts), 5 ms apart,
  // then BO_SLOT posted; the header goes to t.Header. The result when the exchange is over at once: not
  // written, the back office's window gone, or not `awaited` (posted); nullopt: ReadReply waits for it.
  std::optional<shared::ExchangeResult> WriteRequest(int slot, int command, TDcjXx& terminal,
                                                     std::string_view data, bool awaited = true);
  // Worker thread: the wait for the reply to the request written last. The worker's queue is taken until
  // the cycle's deadline (20 s), each WM_WORKER_REPLY handed to the cycle; a reply of slot 1..8 whose line 1
  // is the request's ends it, with its lines in Lines(). A stop ends it at once (kEnded).
  shared::ExchangeResult ReadReply();
  const std::vector<std::string>& Lines() const { return lines_; }
  // The log text for a request that did not reach the back office (UTF-8); empty for any other result.
  std::string FailureText(const shared::ExchangeResult& result) const;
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
  shared::ExchangeCycle& Cycle(int slot);

  const BuildProfile& profile_;
  std::filesystem::path folder_;
  WorkerQueue& queue_;
  std::function<platform::Hwnd()> back_office_;
  shared::ExchangeCycle::Poster post_;
  // One cycle a slot, made when the slot is first used.
  std::array<std::unique_ptr<shared::ExchangeCycle>, shared::kLastSlot + 1> cycles_;
  shared::ExchangeCycle* current_ = nullptr;  // the cycle of the request written last
  std::vector<std::string> lines_;
};

}  // namespace termmanager
