// The one request/reply cycle with the back office, as every device program runs it on its slot: the
// request file T<n>.TXT written whole, BO_SLOT n posted, pending until the reply notice or the wait limit,
// then R<n>.TXT read and checked. Each program's rules are data (ExchangeRules).
//
// The cycle does no waiting of its own: each program drives it with its own timing model (a blocking request
// thread, timer continuations, a worker's queue, a per-slot notifier). The driver calls Send, then Advance
// whenever a notice came (OnBackOfficeMessage returned true) or the deadline passed, until Advance gives a
// result. OnBackOfficeMessage may come from any thread (the message-receive thread hands the notice straight
// to the cycle); every other call belongs to the driver's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"

namespace shared {

// WM_BACKOFFICE from a device program to the back office. False when the message was dropped (no such
// window, a full queue, handle 0).
bool PostHello(platform::Hwnd back_office, platform::Hwnd own_window, std::uint64_t wparam = 0);
bool PostLogin(platform::Hwnd back_office);
bool PostDownloadData(platform::Hwnd back_office, std::uint64_t wparam = 0);

// Which WM_BACKOFFICE a program takes as "the reply is ready".
enum class ReplyNotice {
  kAnyMessage,        // every WM_BACKOFFICE, whatever its parameters (gateway)
  kAnyButOwnerCodes,  // every lParam but BO_DOWNLOAD_DATA, BO_SHOW and BO_CLOSING (bridge)
  kOwnSlot,           // BO_SLOT with the slot's own number only (radio manager)
  kAnySlot,           // BO_SLOT 1..8; the reply is read from the notified slot's R<n>.TXT (terminal manager)
};
bool CountsAsReply(ReplyNotice rule, int slot, std::int64_t lparam);

// What the cycle does when the wait ends without the notice.
enum class WithoutNotice {
  kNoAnswer,  // the request goes unanswered (radio manager, terminal manager)
  kReadAny,   // R<n>.TXT is read as it stands (the gateway with its short wait, or its debug replies)
  // Only a reply file written after the request file answers it; one with the same time stamp may be the
  // earlier reply (file times are coarse), so it is not taken (the gateway).
  kReadIfNewer,
};

// What a reply file that is missing, empty or over the size limit means once the cycle reads it.
enum class ReplyMeaning {
  kNoAnswer,     // the cycle ends without an answer
  kAnswer,       // taken as the answer as it stands (an empty reply: no lines)
  kKeepWaiting,  // the cycle waits on for a further notice, up to its limit
  kLookAgain,    // the driver looks again later (Advance gives nothing until the file is there)
  kCut,  // over the limit: its first max_reply_bytes are the answer (cut at a line end when one is there)
};

// How the reply is checked against the request before it counts as the answer.
enum class ReplyCheck {
  kNone,
  kFirstLineIsHeader,  // line 1 equals the request's line 1, ignoring ASCII case; else the cycle waits on
};

// A notice that comes once the cycle has given its result.
enum class LateNotice {
  kIgnored,     // a late reply answers nobody (gateway, terminal manager)
  kReadsAgain,  // the last request's reply is read again and given as a further result (bridge, radio
                // manager)
};

struct ExchangeRules {
  int slot = kFirstSlot;
  // Spelling of a new request file (an existing one of any ASCII case is written in place); empty: T<n>.TXT.
  std::string request_name;
  ReplyNotice notice = ReplyNotice::kOwnSlot;
  std::uint64_t slot_wparam = 0;  // wParam of BO_SLOT (the bridge posts 1)
  // How long the cycle waits for the notice; nullopt: no limit of its own (the driver ends the wait).
  std::optional<platform::Clock::Duration> wait_limit;
  WithoutNotice without_notice = WithoutNotice::kNoAnswer;
  bool remove_old_reply = false;  // R<n>.TXT is removed before the request is written
  ReplyCheck check = ReplyCheck::kNone;
  ReplyMeaning missing = ReplyMeaning::kNoAnswer;
  ReplyMeaning empty = ReplyMeaning::kAnswer;
  std::size_t max_reply_bytes = kMaxExchangeFileBytes;
  ReplyMeaning oversized = ReplyMeaning::kNoAnswer;
  ReplyMeaning unreadable = ReplyMeaning::kNoAnswer;  // there, but cannot be read (no rights, not a file)
  LateNotice late_notice = LateNotice::kIgnored;
};

// Each device program's rules for its slot n, as the exchange contract gives them. Where a program's own
// settings change them (the gateway's short wait), the program adjusts the copy it gets.
enum class ExchangeProgram { kGateway, kRadioManager, kBridge, kTerminalManager };
ExchangeRules ProgramRules(ExchangeProgram program, int slot = kFirstSlot);

enum class ExchangeStatus {
  kAnswered,        // the reply was read (and passed the check)
  kPosted,          // a request that awaits no answer went out
  kCannotWrite,     // the request file could not be written; nothing was posted
  kBackOfficeGone,  // the back office's window is gone: BO_SLOT could not be posted, nobody will answer
  kNotAnswered,     // the wait ended without a reply that answers the request
  kCannotRead,      // the reply file is unreadable, or over the limit where that means no answer
  kEnded,           // the driver ended the wait (the exchange ended another way, or the program stops)
};

struct ExchangeResult {
  ExchangeStatus status = ExchangeStatus::kNotAnswered;
  bool notified = false;               // the notice came (not the deadline)
  platform::Clock::Duration waited{};  // from the post to the result
  int reply_slot = 0;                  // the slot whose R<n>.TXT was read
  std::filesystem::path reply_file;    // the file read, or looked for (empty when none was)
  std::string bytes;                   // the reply file as read (cut where the rules say so)
  bool cut = false;                    // the file was over max_reply_bytes and was cut
  int error = 0;                       // errno of a failed write (kCannotWrite)

  bool answered() const { return status == ExchangeStatus::kAnswered; }
  // GBK lines; a UTF-16LE file with its byte-order mark is converted.
  std::vector<std::string> Lines() const { return ParseExchangeLines(bytes); }
};

// Per request, where one program's requests differ (the gateway's debug replies, its relay's waits).
struct RequestOptions {
  bool awaited = true;                              // false: posted and done (KJ, DX)
  std::optional<std::filesystem::path> reply_file;  // read in place of R<n>.TXT
  std::optional<WithoutNotice> without_notice;
  std::optional<platform::Clock::Duration> wait_limit;
};

class ExchangeCycle {
 public:
  using Duration = platform::Clock::Duration;
  using TimePoint = platform::Clock::TimePoint;
  // How a message reaches the back office's window, as platform::Post; only kNoWindow (nobody will answer)
  // tells the cycle more than that the message left.
  using Poster = std::function<platform::PostResult(platform::Hwnd, std::uint32_t message,
                                                    std::uint64_t wparam, std::int64_t lparam)>;

  ExchangeCycle(std::filesystem::path exchange_folder, ExchangeRules rules, platform::Clock* clock = nullptr);
  ExchangeCycle(const ExchangeCycle&) = delete;
  ExchangeCycle& operator=(const ExchangeCycle&) = delete;

  void SetBackOffice(platform::Hwnd handle) { back_office_ = handle; }
  // A program that posts through a poster of its own (which its tests stand in for); platform::Post
  // otherwise. Set before the first Send.
  void SetPoster(Poster poster) { poster_ = std::move(poster); }
  platform::Hwnd BackOffice() const { return back_office_; }
  const ExchangeRules& rules() const { return rules_; }
  const std::filesystem::path& ExchangeFolder() const { return folder_; }
  std::filesystem::path RequestPath() const;
  // R<n>.TXT as found in the folder (any ASCII case). The name found is kept, and looked for again only
  // when the file under it is missing.
  std::filesystem::path ReplyPath(int slot = 0) const;

  // Writes the request whole (CR LF after every line, or `bytes` as they stand), forgets any earlier notice
  // and posts BO_SLOT n. Returns the result at once when there is nothing to wait for: the file could not be
  // written, the back office's window is gone, or the request awaits no answer. Without a back-office handle
  // (0) nothing is posted, and the wait runs as the rules say.
  std::optional<ExchangeResult> Send(const std::vector<std::string>& lines,
                                     const RequestOptions& options = {});
  std::optional<ExchangeResult> SendBytes(std::string_view bytes, const RequestOptions& options = {});

  // Whether the last Send's BO_SLOT reached the back office's window (false also for a dropped post to a full
  // queue, which leaves the wait as the rules say, and without a back-office handle).
  bool LastPostDelivered() const { return posted_; }

  // Any thread: a WM_BACKOFFICE reached the program. True when it counts as the reply notice (the driver
  // then calls Advance); the waker, when set, is called after it was recorded.
  bool OnBackOfficeMessage(std::int64_t lparam);
  void SetWaker(std::function<void()> waker) { waker_ = std::move(waker); }
  // A counted notice waits for Advance.
  bool NoticeWaiting() const { return notices_.load() != 0; }

  // Driver: reads the reply once the notice came or the deadline passed, as the rules say. The result, or
  // nullopt while the cycle waits on (no notice, the deadline not reached, or the rules say wait or look
  // again). With LateNotice::kReadsAgain a notice after the result gives a further result.
  std::optional<ExchangeResult> Advance();
  // Whether a request waits for its result.
  bool Pending() const { return pending_; }
  // When Advance ends the wait without a notice; nullopt when the cycle has no limit of its own or nothing
  // is pending.
  std::optional<TimePoint> Deadline() const;
  // Driver: ends a pending wait (kEnded).
  std::optional<ExchangeResult> End();

 private:
  std::optional<ExchangeResult> Write(std::string_view bytes, const RequestOptions& options);
  std::optional<ExchangeResult> Read(int slot, bool notified, bool at_deadline);
  std::optional<std::filesystem::path> FindReplyAgain(int slot, const std::filesystem::path& missing) const;
  ExchangeResult Finish(ExchangeResult result);
  bool Newer(std::filesystem::path& file) const;

  std::filesystem::path folder_;
  ExchangeRules rules_;
  platform::Clock& clock_;
  std::atomic<platform::Hwnd> back_office_{0};
  Poster poster_ = platform::Post;
  std::function<void()> waker_;
  // One bit per slot whose notice came and has not been read yet (bit n for slot n).
  std::atomic<std::uint32_t> notices_{0};

  // The driver's own.
  std::filesystem::path request_path_;  // as resolved for the first request
  mutable std::filesystem::path reply_paths_[kLastSlot + 1];
  bool pending_ = false;
  bool posted_ = false;
  RequestOptions request_;
  TimePoint posted_at_{};
  std::optional<TimePoint> deadline_;
  timespec request_time_{};
  std::string header_;  // line 1 of the request
};

// The operator's text for a request that did not reach the back office (UTF-8), for the program's log: the
// file and the system's error for kCannotWrite, "the back office is not running" for kBackOfficeGone;
// empty for any other status.
std::string ExchangeFailureText(const ExchangeCycle& cycle, const ExchangeResult& result);

// Drives a cycle from a thread that may block (the gateway's request threads): the thread sleeps on the
// cycle's clock until the notice, handed over by OnBackOfficeMessage on the message-receive thread, or the
// deadline wakes it.
class BlockingExchange {
 public:
  explicit BlockingExchange(ExchangeCycle& cycle, platform::Clock* clock = nullptr);
  BlockingExchange(const BlockingExchange&) = delete;
  BlockingExchange& operator=(const BlockingExchange&) = delete;

  // The whole cycle: Send, then Wait.
  ExchangeResult Exchange(const std::vector<std::string>& lines, const RequestOptions& options = {});
  // After the cycle's Send gave no result: sleeps until the notice or the deadline and gives the reply as
  // the rules read it. Not for rules that look for a missing reply again (that driver wakes on a timer).
  ExchangeResult Wait();
  // Any thread: ends the running wait at once (kEnded), and every later one (program stop).
  void Stop();

 private:
  ExchangeCycle& cycle_;
  platform::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
};

}  // namespace shared
