#include "shared/exchange_cycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "shared/gbk.h"

namespace shared {

namespace fs = std::filesystem;

namespace {

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool PostCode(platform::Hwnd back_office, std::uint64_t wparam, std::int64_t lparam) {
  return platform::PostMessage(back_office, WM_BACKOFFICE, wparam, lparam);
}

std::uint32_t SlotBit(int slot) {
  return 1u << static_cast<unsigned>(slot);
}

enum class FileState { kRead, kMissing, kTooLarge, kUnreadable };

// The file's bytes, at most `max_bytes` of them: a larger file is kTooLarge, with its first `max_bytes` read
// only when `keep_head` asks for them.
FileState ReadCapped(const fs::path& file, std::size_t max_bytes, bool keep_head, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileState::kMissing : FileState::kUnreadable;
  struct stat st {};
  FileState state = FileState::kRead;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    state = FileState::kUnreadable;
  } else if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    state = FileState::kTooLarge;
  }
  if (state == FileState::kRead || (state == FileState::kTooLarge && keep_head)) {
    const std::size_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size),
                                                     static_cast<std::uint64_t>(max_bytes));
    bytes.resize(want);
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(fd, bytes.data() + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A file that grew while it was read is taken as far as its size said; one that shrank, as far as it
    // went.
    bytes.resize(got);
    if (state == FileState::kRead) {
      char extra;
      ssize_t n;
      do {
        n = ::read(fd, &extra, 1);
      } while (n < 0 && errno == EINTR);
      if (n > 0) state = FileState::kTooLarge;  // it grew past the limit after fstat
    }
  }
  ::close(fd);
  return state;
}

// Line 1 of a reply as GBK: the bytes before the first line end, or the converted first line of UTF-16LE.
std::string FirstLine(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    const std::vector<std::string> lines = ParseExchangeLines(bytes);
    return lines.empty() ? std::string() : lines.front();
  }
  const std::size_t end = bytes.find_first_of("\r\n");
  return bytes.substr(0, end);
}

std::string FirstLineOf(std::string_view request) {
  return std::string(request.substr(0, request.find_first_of("\r\n")));
}

// Whether `bytes` hold no line at all (an empty file, or a byte-order mark alone).
bool NoLines(const std::string& bytes) {
  return bytes.empty() || (bytes.size() <= 4 && ParseExchangeLines(bytes).empty());
}

}  // namespace

bool PostHello(platform::Hwnd back_office, platform::Hwnd own_window, std::uint64_t wparam) {
  return PostCode(back_office, wparam, own_window);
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
    case ReplyNotice::kAnySlot:
      return IsSlot(lparam);
  }
  return false;
}

ExchangeRules ProgramRules(ExchangeProgram program, int slot) {
  using std::chrono::milliseconds;
  ExchangeRules rules;
  rules.slot = slot;
  switch (program) {
    case ExchangeProgram::kGateway:
      // Any WM_BACKOFFICE answers; about 150 s, then R1.TXT is read all the same if it is newer than T1.TXT.
      rules.notice = ReplyNotice::kAnyMessage;
      rules.wait_limit = milliseconds(3001 * 50);
      rules.without_notice = WithoutNotice::kReadIfNewer;
      break;
    case ExchangeProgram::kRadioManager:
      // BO_SLOT n or 45 s; a late reply is still paged to the terminal whose request it answers.
      rules.notice = ReplyNotice::kOwnSlot;
      rules.wait_limit = milliseconds(45000);
      rules.late_notice = LateNotice::kReadsAgain;
      // A terminal pages at most 255 pages of 7 lines of 20 bytes (under 80 KB of reply, UTF-16 included):
      // a larger reply is cut at a line end instead of making a page file nobody can page.
      rules.max_reply_bytes = 128u << 10;
      rules.oversized = ReplyMeaning::kCut;
      break;
    case ExchangeProgram::kBridge:
      // The reply is looked for after every notice until the exchange with the terminal ends; the bridge
      // answers an empty or unreadable reply with its own text.
      rules.request_name = "T1.txt";
      rules.notice = ReplyNotice::kAnyButOwnerCodes;
      rules.slot_wparam = 1;
      rules.missing = ReplyMeaning::kLookAgain;
      rules.oversized = ReplyMeaning::kAnswer;
      rules.late_notice = LateNotice::kReadsAgain;
      break;
    case ExchangeProgram::kTerminalManager:
      // 20 s for a BO_SLOT whose reply's line 1 is the request's; an old reply is removed first. A notice
      // whose reply cannot be read (perhaps another slot's) ends nothing.
      rules.notice = ReplyNotice::kAnySlot;
      rules.wait_limit = milliseconds(20000);
      rules.remove_old_reply = true;
      rules.check = ReplyCheck::kFirstLineIsHeader;
      rules.missing = ReplyMeaning::kKeepWaiting;
      rules.empty = ReplyMeaning::kKeepWaiting;
      rules.oversized = ReplyMeaning::kKeepWaiting;
      rules.unreadable = ReplyMeaning::kKeepWaiting;
      break;
  }
  return rules;
}

ExchangeCycle::ExchangeCycle(fs::path exchange_folder, ExchangeRules rules, platform::Clock* clock)
    : folder_(std::move(exchange_folder)),
      rules_(std::move(rules)),
      clock_(clock ? *clock : platform::RealClock()) {}

fs::path ExchangeCycle::RequestPath() const {
  if (!request_path_.empty()) return request_path_;
  const std::string name = rules_.request_name.empty() ? RequestFileName(rules_.slot) : rules_.request_name;
  return platform::ResolveNoCase(folder_, name);
}

fs::path ExchangeCycle::ReplyPath(int slot) const {
  if (slot == 0) slot = rules_.slot;
  if (!IsSlot(slot)) return folder_ / ReplyFileName(slot);
  fs::path& kept = reply_paths_[slot];
  if (!kept.empty()) return kept;
  const std::string name = ReplyFileName(slot);
  const std::optional<fs::path> found = platform::FindNoCase(folder_, name);
  if (!found) return folder_ / name;
  kept = *found;
  return kept;
}

// R<n>.TXT may have been written again under another spelling since its name was kept: the name as looked
// up now, or nullopt when that is the same.
std::optional<fs::path> ExchangeCycle::FindReplyAgain(int slot, const fs::path& missing) const {
  if (!IsSlot(slot) || reply_paths_[slot] != missing) return std::nullopt;
  reply_paths_[slot].clear();
  fs::path again = ReplyPath(slot);
  if (again == missing) return std::nullopt;
  return again;
}

std::optional<ExchangeResult> ExchangeCycle::Send(const std::vector<std::string>& lines,
                                                  const RequestOptions& options) {
  return Write(platform::JoinLinesCrlf(lines), options);
}

std::optional<ExchangeResult> ExchangeCycle::SendBytes(std::string_view bytes,
                                                       const RequestOptions& options) {
  return Write(bytes, options);
}

std::optional<ExchangeResult> ExchangeCycle::Write(std::string_view bytes, const RequestOptions& options) {
  pending_ = false;
  posted_ = false;
  request_ = options;
  header_ = FirstLineOf(bytes);
  posted_at_ = clock_.Now();
  if (rules_.remove_old_reply) {
    std::error_code ec;
    fs::remove(ReplyPath(), ec);
  }
  const fs::path path = RequestPath();
  // The request's time is the written file's own.
  if (!IsSlot(rules_.slot) ||
      !platform::WriteFileAtomic(path, bytes, platform::Durability::kTransient, &request_time_)) {
    ExchangeResult result;
    result.status = ExchangeStatus::kCannotWrite;
    result.error = IsSlot(rules_.slot) ? errno : EINVAL;
    request_path_.clear();  // looked for again next time
    return result;
  }
  request_path_ = path;
  notices_ = 0;  // an earlier notice answers no later request
  pending_ = options.awaited;
  const std::optional<Duration> limit = options.wait_limit ? options.wait_limit : rules_.wait_limit;
  deadline_.reset();
  if (limit) deadline_ = clock_.DeadlineAfter(*limit);
  const platform::Hwnd back_office = back_office_;
  const platform::PostResult post =
      back_office == 0 ? platform::PostResult::kNoWindow
                       : poster_(back_office, WM_BACKOFFICE, rules_.slot_wparam, rules_.slot);
  posted_ = post == platform::PostResult::kPosted;
  if (back_office != 0 && post == platform::PostResult::kNoWindow) {
    // Nobody will answer: the back office's window is gone.
    pending_ = false;
    ExchangeResult result;
    result.status = ExchangeStatus::kBackOfficeGone;
    return result;
  }
  if (!options.awaited) {
    ExchangeResult result;
    result.status = ExchangeStatus::kPosted;
    return result;
  }
  return std::nullopt;
}

bool ExchangeCycle::OnBackOfficeMessage(std::int64_t lparam) {
  if (!CountsAsReply(rules_.notice, rules_.slot, lparam)) return false;
  const int slot = rules_.notice == ReplyNotice::kAnySlot ? static_cast<int>(lparam) : rules_.slot;
  notices_.fetch_or(SlotBit(IsSlot(slot) ? slot : 0));
  if (waker_) waker_();
  return true;
}

std::optional<ExchangeCycle::TimePoint> ExchangeCycle::Deadline() const {
  return pending_ ? deadline_ : std::nullopt;
}

std::optional<ExchangeResult> ExchangeCycle::Advance() {
  const std::uint32_t notices = notices_.exchange(0);
  // A late notice reads whatever the reply file holds, also before any request: the caller knows whom it
  // answers.
  const bool reads_late = rules_.late_notice == LateNotice::kReadsAgain;
  if (pending_ || reads_late) {
    for (int slot = 0; slot <= kLastSlot; ++slot) {
      if ((notices & SlotBit(slot)) == 0) continue;
      if (std::optional<ExchangeResult> result = Read(slot == 0 ? rules_.slot : slot, true, false))
        return result;
      if (rules_.missing == ReplyMeaning::kLookAgain)
        notices_.fetch_or(SlotBit(slot));  // looked at next time
    }
  }
  if (pending_ && deadline_ && clock_.Now() >= *deadline_) return Read(rules_.slot, false, true);
  return std::nullopt;
}

std::optional<ExchangeResult> ExchangeCycle::End() {
  notices_ = 0;
  if (!pending_) return std::nullopt;
  ExchangeResult result;
  result.status = ExchangeStatus::kEnded;
  return Finish(std::move(result));
}

ExchangeResult ExchangeCycle::Finish(ExchangeResult result) {
  pending_ = false;
  result.waited = clock_.Now() - posted_at_;
  return result;
}

bool ExchangeCycle::Newer(fs::path& file) const {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    const std::optional<fs::path> again = FindReplyAgain(rules_.slot, file);
    if (!again || ::stat(again->c_str(), &st) != 0) return false;
    file = *again;
  }
  return Later(st.st_mtim, request_time_);
}

// nullopt: the cycle waits on (or the driver looks again), as the rules say for what was found.
std::optional<ExchangeResult> ExchangeCycle::Read(int slot, bool notified, bool at_deadline) {
  const bool own = slot == rules_.slot;
  fs::path file = own && request_.reply_file ? *request_.reply_file : ReplyPath(slot);
  ExchangeResult result;
  result.notified = notified;
  result.reply_slot = slot;
  result.reply_file = file;
  // What a reply that does not answer means; a wait that would go on ends at the deadline.
  const auto outcome = [&](ReplyMeaning meaning, ExchangeStatus no_answer) -> std::optional<ExchangeResult> {
    if (meaning == ReplyMeaning::kAnswer) {
      result.status = ExchangeStatus::kAnswered;
      return Finish(std::move(result));
    }
    if (!at_deadline && (meaning == ReplyMeaning::kKeepWaiting || meaning == ReplyMeaning::kLookAgain))
      return std::nullopt;
    result.status = no_answer;
    return Finish(std::move(result));
  };

  if (!notified) {
    // (A reply written under another spelling of its name is looked up again, and read under it.)
    const WithoutNotice rule = request_.without_notice.value_or(rules_.without_notice);
    if (rule == WithoutNotice::kNoAnswer || (rule == WithoutNotice::kReadIfNewer && !Newer(file))) {
      result.status = ExchangeStatus::kNotAnswered;
      result.reply_file.clear();
      return Finish(std::move(result));
    }
    result.reply_file = file;
  }
  const bool cut = rules_.oversized == ReplyMeaning::kCut;
  FileState state = ReadCapped(file, rules_.max_reply_bytes, cut, result.bytes);
  if (state == FileState::kMissing || state == FileState::kUnreadable) {
    if (const std::optional<fs::path> again = FindReplyAgain(slot, file)) {
      result.reply_file = *again;
      state = ReadCapped(*again, rules_.max_reply_bytes, cut, result.bytes);
    }
  }
  switch (state) {
    case FileState::kMissing:
      return outcome(rules_.missing, ExchangeStatus::kCannotRead);
    case FileState::kUnreadable:
      return outcome(rules_.unreadable, ExchangeStatus::kCannotRead);
    case FileState::kTooLarge:
      if (!cut) return outcome(rules_.oversized, ExchangeStatus::kCannotRead);
      // Whole lines where there is a line end to cut at.
      if (const std::size_t end = result.bytes.find_last_of('\n'); end != std::string::npos)
        result.bytes.resize(end + 1);
      result.cut = true;
      break;
    case FileState::kRead:
      break;
  }
  if (NoLines(result.bytes)) return outcome(rules_.empty, ExchangeStatus::kNotAnswered);
  if (rules_.check == ReplyCheck::kFirstLineIsHeader && !EqualsNoCase(FirstLine(result.bytes), header_))
    return outcome(ReplyMeaning::kKeepWaiting, ExchangeStatus::kNotAnswered);
  result.status = ExchangeStatus::kAnswered;
  return Finish(std::move(result));
}

std::string ExchangeFailureText(const ExchangeCycle& cycle, const ExchangeResult& result) {
  switch (result.status) {
    case ExchangeStatus::kCannotWrite:
      return cycle.RequestPath().filename().string() + "写入失败: " + cycle.RequestPath().string() + ": " +
             std::strerror(result.error);
    case ExchangeStatus::kBackOfficeGone:
      return "后台程序没有运行(窗口 " + std::to_string(cycle.BackOffice()) + " 已不存在), " +
             cycle.RequestPath().filename().string() + " 的请求无人处理";
    default:
      return {};
  }
}

BlockingExchange::BlockingExchange(ExchangeCycle& cycle, platform::Clock* clock)
    : cycle_(cycle), clock_(clock ? *clock : platform::RealClock()) {
  cycle_.SetWaker([this] {
    // Taken and let go so that the notice cannot slip in between the waiter's look and its sleep; the
    // notify comes after, so the woken waiter does not run into the lock still held here.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  });
}

ExchangeResult BlockingExchange::Exchange(const std::vector<std::string>& lines,
                                          const RequestOptions& options) {
  if (std::optional<ExchangeResult> result = cycle_.Send(lines, options)) return std::move(*result);
  return Wait();
}

ExchangeResult BlockingExchange::Wait() {
  for (;;) {
    if (std::optional<ExchangeResult> result = cycle_.Advance()) return std::move(*result);
    std::unique_lock lock(mutex_);
    const auto woken = [this] { return stopping_ || cycle_.NoticeWaiting(); };
    if (const auto deadline = cycle_.Deadline()) {
      clock_.WaitUntil(lock, changed_, *deadline, woken);
    } else {
      changed_.wait(lock, woken);
    }
    if (stopping_) {
      lock.unlock();
      if (std::optional<ExchangeResult> ended = cycle_.End()) return std::move(*ended);
      ExchangeResult ended;
      ended.status = ExchangeStatus::kEnded;
      return ended;
    }
  }
}

void BlockingExchange::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace shared
