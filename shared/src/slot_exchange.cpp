/*
 * Exchanges requests and replies with the back office through one pair of files per slot, with
 * window messages as the signal. Exchange runs Send, WaitForReply and ReadReply in that order; the
 * window's message handler reports the notice through OnBackOfficeMessage, which wakes the waiter.
 * mutex_ guards the notice and stop flags, while names_mutex_ guards the remembered reply path.
 * The request file's time is kept so that an unannounced reply can be told from an old one.
 */
#include "shared/slot_exchange.h"

#include <sys/stat.h>

#include "platform/files.h"
#include "shared/gbk.h"

namespace shared {

namespace fs = std::filesystem;

namespace {

// Nanoseconds decide only within the same second: 6 s + 100 ns is later than 5 s + 900 ns.
bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool PostCode(platform::Hwnd back_office, std::uint64_t wparam, std::int64_t lparam) {
  return platform::PostMessage(back_office, WM_BACKOFFICE, wparam, lparam);
}

}  // namespace

bool PostHello(platform::Hwnd back_office, platform::Hwnd own_window, std::uint64_t wparam) {
  return PostCode(back_office, wparam, own_window);
}
bool PostSlot(platform::Hwnd back_office, int slot, std::uint64_t wparam) {
  return IsSlot(slot) && PostCode(back_office, wparam, slot);
}
bool PostLogin(platform::Hwnd back_office) {
  return PostCode(back_office, 0, BO_LOGIN);
}
bool PostDownloadData(platform::Hwnd back_office, std::uint64_t wparam) {
  return PostCode(back_office, wparam, BO_DOWNLOAD_DATA);
}

bool CountsAsReply(ReplyNotice rule, int slot, std::int64_t lparam) {
  switch (rule) {
    case ReplyNotice::kAnyMessage:
      return true;
    case ReplyNotice::kAnyButOwnerCodes:
      return lparam != BO_DOWNLOAD_DATA && lparam != BO_SHOW && lparam != BO_CLOSING;
    case ReplyNotice::kOwnSlot:
      return lparam == slot;
  }
  return false;
}

SlotExchange::SlotExchange(fs::path exchange_folder, SlotExchangeOptions options)
    : folder_(std::move(exchange_folder)),
      options_(options),
      clock_(options.clock ? *options.clock : platform::RealClock()) {}

// A wait that times out still goes on to ReadReply, where freshness decides whether the file on
// disk may count as the answer.
SlotReply SlotExchange::Exchange(const std::vector<std::string>& lines, Duration limit, Freshness freshness) {
  if (!Send(lines)) return {ExchangeStatus::kCannotWrite, {}, {}};
  return ReadReply(WaitForReply(limit), freshness);
}

bool SlotExchange::Send(const std::vector<std::string>& lines) {
  if (!IsSlot(options_.slot)) return false;
  if (request_path_.empty()) request_path_ = RequestPath();
  // The request's time is the written file's own.
  if (!WriteExchangeLines(request_path_, lines, false, &request_time_)) {
    request_path_.clear();  // looked for again next time
    return false;
  }
  {
    // The old notice is cleared before the post: clearing it afterwards could erase a quick answer
    // to this request and leave the waiter to time out.
    std::lock_guard lock(mutex_);
    notified_ = false;
  }
  // A failed post is recorded in posted_ only; the return value speaks for the written file.
  posted_ = PostSlot(back_office_, options_.slot, options_.slot_wparam);
  return true;
}

ReplyWait SlotExchange::WaitForReply(Duration limit) {
  const auto start = clock_.Now();
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a notice that came between Send and this call ends
  // the wait at once.
  clock_.WaitFor(lock, changed_, limit, [this] { return notified_ || stopping_; });
  return {notified_, clock_.Now() - start};
}

ExchangeStatus SlotExchange::CheckReply(const ReplyWait& wait, Freshness freshness,
                                        const fs::path& file) const {
  // A notice vouches for the reply by itself; file times matter only in the mode that accepts a
  // reply without one.
  if (wait.notified || freshness != Freshness::kNewerWithoutNotice) return ExchangeStatus::kOk;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    const std::optional<fs::path> again = ReplyPathAgain(file);
    if (!again || ::stat(again->c_str(), &st) != 0) return ExchangeStatus::kNotAnswered;
  }
  // The comparison is strict: a reply file with exactly the request's time counts as not answered.
  return Later(st.st_mtim, request_time_) ? ExchangeStatus::kOk : ExchangeStatus::kNotAnswered;
}

std::optional<fs::path> SlotExchange::ReplyPathAgain(const fs::path& file) const {
  // Only this slot's own reply file is looked up again; for another path given by the caller a
  // second search would find an unrelated file.
  if (file.parent_path() != folder_ || !EqualsNoCase(file.filename().string(), ReplyFileName(options_.slot)))
    return std::nullopt;
  {
    std::lock_guard lock(names_mutex_);
    // Another thread may have stored a newer path meanwhile, so only the stale one is dropped. The
    // lock ends with this block because ReplyPath takes the same mutex.
    if (reply_path_ == file) reply_path_.clear();
  }
  fs::path again = ReplyPath();
  if (again == file) return std::nullopt;
  return again;
}

fs::path SlotExchange::ReplyPath() const {
  std::lock_guard lock(names_mutex_);
  if (!reply_path_.empty()) return reply_path_;
  const std::string name = ReplyFileName(options_.slot);
  const std::optional<fs::path> found = platform::FindNoCase(folder_, name);
  // The default name is returned but not remembered, so a reply created later in another letter
  // case is still found.
  if (!found) return folder_ / name;
  reply_path_ = *found;
  return reply_path_;
}

SlotReply SlotExchange::ReadReply(const ReplyWait& wait, Freshness freshness) const {
  return ReadReply(wait, freshness, ReplyPath());
}

SlotReply SlotExchange::ReadReply(const ReplyWait& wait, Freshness freshness, const fs::path& file) const {
  SlotReply reply{CheckReply(wait, freshness, file), wait, {}};
  if (!reply.ok()) return reply;
  // One read, size-capped; a reply in UTF-16LE with its byte-order mark comes back as GBK lines.
  const std::optional<std::string> bytes = ReadReplyFile(file);
  if (!bytes) {
    reply.status = ExchangeStatus::kCannotRead;
  } else {
    reply.lines = ParseExchangeLines(*bytes);
  }
  return reply;
}

std::optional<std::string> SlotExchange::ReadReplyFile(const fs::path& file) const {
  std::optional<std::string> bytes = platform::ReadWholeFile(file, kMaxExchangeFileBytes);
  if (bytes) return bytes;
  const std::optional<fs::path> again = ReplyPathAgain(file);
  return again ? platform::ReadWholeFile(*again, kMaxExchangeFileBytes) : std::nullopt;
}

bool SlotExchange::OnBackOfficeMessage(std::int64_t lparam) {
  if (!CountsAsReply(options_.notice, options_.slot, lparam)) return false;
  {
    // Setting the flag under the mutex keeps the notice from slipping between a waiter's test of
    // the predicate and its sleep.
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  changed_.notify_all();
  return true;
}

void SlotExchange::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace shared
