// One back-office exchange on one slot, as every device program runs it: T<n>.TXT written whole, BO_SLOT n
// posted, the wait for the reply notice on the injectable clock, R<n>.TXT read through the size-capped
// reader. Which WM_BACKOFFICE counts as the notice, how long to wait and whether a reply file older than
// the request may be taken are the caller's rules. Also the helpers that post the device program's codes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"

namespace shared {

// WM_BACKOFFICE from a device program to the back office. False when the message was dropped (no such
// window, a full queue, handle 0).
bool PostHello(platform::Hwnd back_office, platform::Hwnd own_window, std::uint64_t wparam = 0);
bool PostSlot(platform::Hwnd back_office, int slot, std::uint64_t wparam = 0);
bool PostLogin(platform::Hwnd back_office);
bool PostDownloadData(platform::Hwnd back_office, std::uint64_t wparam = 0);

// Which WM_BACKOFFICE a program takes as "the reply of my slot is ready".
enum class ReplyNotice {
  kAnyMessage,        // every WM_BACKOFFICE, whatever its parameters (gateway)
  kAnyButOwnerCodes,  // every lParam but BO_DOWNLOAD_DATA, BO_SHOW and BO_CLOSING (bridge)
  kOwnSlot,           // BO_SLOT with the slot's own number only (terminal managers, radio manager)
};
bool CountsAsReply(ReplyNotice rule, int slot, std::int64_t lparam);

// Whether a reply file may be older than the request.
enum class Freshness {
  kAny,  // whatever R<n>.TXT holds once the wait ends
  // Without the notice, only a reply file written after the request file answers it; one with the same
  // time stamp may be the earlier reply (file times are coarse), so it is not taken.
  kNewerWithoutNotice,
};

enum class ExchangeStatus {
  kOk,
  kCannotWrite,  // T<n>.TXT could not be written; nothing was posted
  kNotAnswered,  // no notice, and the reply file is not newer than the request (Freshness rule)
  kCannotRead,   // the reply file is missing, unreadable or larger than kMaxExchangeFileBytes
};

struct SlotExchangeOptions {
  int slot = kFirstSlot;
  ReplyNotice notice = ReplyNotice::kOwnSlot;
  std::uint64_t slot_wparam = 0;     // wParam of BO_SLOT (the bridge posts 1)
  platform::Clock* clock = nullptr;  // platform::RealClock() when null
};

struct ReplyWait {
  bool notified = false;  // the notice arrived (not a time-out or a stop)
  platform::Clock::Duration waited{};
};

struct SlotReply {
  ExchangeStatus status = ExchangeStatus::kOk;
  ReplyWait wait;
  std::vector<std::string> lines;  // GBK; a UTF-16LE file with its byte-order mark is converted
  bool ok() const { return status == ExchangeStatus::kOk; }
};

// One slot of one program. Send, WaitForReply and ReadReply run on the thread that serves the request
// (one request in flight per slot); OnBackOfficeMessage, Stop and SetBackOffice on any thread.
class SlotExchange {
 public:
  using Duration = platform::Clock::Duration;

  SlotExchange(std::filesystem::path exchange_folder, SlotExchangeOptions options = {});
  SlotExchange(const SlotExchange&) = delete;
  SlotExchange& operator=(const SlotExchange&) = delete;

  void SetBackOffice(platform::Hwnd handle) { back_office_ = handle; }
  platform::Hwnd BackOffice() const { return back_office_; }
  int Slot() const { return options_.slot; }
  const std::filesystem::path& ExchangeFolder() const { return folder_; }
  std::filesystem::path RequestPath() const { return RequestFile(folder_, options_.slot); }
  // R<n>.TXT as found in the folder (any ASCII case). The name found is kept, and looked for again only
  // when reading it fails: the exchange files keep their names, and each look is a system call or a scan.
  std::filesystem::path ReplyPath() const;
  // The bytes of `file` (R<n>.TXT unless the caller reads another one), at most kMaxExchangeFileBytes;
  // nullopt when missing, unreadable or too large. When `file` is R<n>.TXT and cannot be read, the name is
  // looked for again and the file read under it.
  std::optional<std::string> ReadReplyFile(const std::filesystem::path& file) const;

  // The whole cycle: Send, WaitForReply(limit), ReadReply(freshness).
  SlotReply Exchange(const std::vector<std::string>& lines, Duration limit,
                     Freshness freshness = Freshness::kAny);

  // The steps one by one, for callers that log between them or need no answer (KJ, DX).
  // Writes T<n>.TXT whole (CR LF after every line), forgets any earlier notice and posts BO_SLOT n. False
  // when the file cannot be written; then nothing is posted.
  bool Send(const std::vector<std::string>& lines);
  // Whether the last Send's BO_SLOT reached the back office's window (a drop is worth a log line).
  bool LastPostDelivered() const { return posted_; }
  // Waits on the clock until the notice arrives, the limit passes or Stop is called.
  ReplyWait WaitForReply(Duration limit);
  // Whether `file` (R<n>.TXT unless the caller reads another one) answers the request sent last. A missing
  // R<n>.TXT is looked for again under any spelling, as ReadReplyFile does.
  ExchangeStatus CheckReply(const ReplyWait& wait, Freshness freshness,
                            const std::filesystem::path& file) const;
  SlotReply ReadReply(const ReplyWait& wait, Freshness freshness = Freshness::kAny) const;
  SlotReply ReadReply(const ReplyWait& wait, Freshness freshness, const std::filesystem::path& file) const;

  // A WM_BACKOFFICE reached the program; true when it counts as this slot's notice (the rule of the
  // options), which then ends the wait.
  bool OnBackOfficeMessage(std::int64_t lparam);
  // Ends the running wait at once, and every later one (program stop).
  void Stop();

 private:
  std::filesystem::path folder_;
  SlotExchangeOptions options_;
  platform::Clock& clock_;
  std::atomic<platform::Hwnd> back_office_{0};
  // T<n>.TXT as resolved for the first Send (the serving thread's alone), and its time as last written.
  std::filesystem::path request_path_;
  timespec request_time_{};
  // When `file` is R<n>.TXT under a name that failed (it may have been written again under another spelling):
  // the name as looked up now, or nullopt when that is `file` again or `file` is another file.
  std::optional<std::filesystem::path> ReplyPathAgain(const std::filesystem::path& file) const;
  mutable std::mutex names_mutex_;
  mutable std::filesystem::path reply_path_;  // empty until R<n>.TXT was found
  bool posted_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool notified_ = false;
  bool stopping_ = false;
};

}  // namespace shared
