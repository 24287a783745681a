#include "shared/slot_exchange.h"

namespace shared {

namespace fs = std::filesystem;

namespace {

fs::file_time_type WriteTime(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  return ec ? fs::file_time_type::min() : time;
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

SlotReply SlotExchange::Exchange(const std::vector<std::string>& lines, Duration limit, Freshness freshness) {
  if (!Send(lines)) return {ExchangeStatus::kCannotWrite, {}, {}};
  return ReadReply(WaitForReply(limit), freshness);
}

bool SlotExchange::Send(const std::vector<std::string>& lines) {
  // The request's time is read from the file just written, under the name it was written to.
  const fs::path path = RequestPath();
  if (!IsSlot(options_.slot) || !WriteExchangeLines(path, lines)) return false;
  request_time_ = WriteTime(path);
  {
    std::lock_guard lock(mutex_);
    notified_ = false;
  }
  posted_ = PostSlot(back_office_, options_.slot, options_.slot_wparam);
  return true;
}

ReplyWait SlotExchange::WaitForReply(Duration limit) {
  const auto start = clock_.Now();
  std::unique_lock lock(mutex_);
  clock_.WaitFor(lock, changed_, limit, [this] { return notified_ || stopping_; });
  return {notified_, clock_.Now() - start};
}

ExchangeStatus SlotExchange::CheckReply(const ReplyWait& wait, Freshness freshness,
                                        const fs::path& file) const {
  if (!wait.notified && freshness == Freshness::kNewerWithoutNotice && WriteTime(file) <= request_time_) {
    return ExchangeStatus::kNotAnswered;
  }
  return ExchangeStatus::kOk;
}

SlotReply SlotExchange::ReadReply(const ReplyWait& wait, Freshness freshness) const {
  return ReadReply(wait, freshness, ReplyPath());
}

SlotReply SlotExchange::ReadReply(const ReplyWait& wait, Freshness freshness, const fs::path& file) const {
  SlotReply reply{CheckReply(wait, freshness, file), wait, {}};
  if (!reply.ok()) return reply;
  // One read, size-capped; a reply in UTF-16LE with its byte-order mark comes back as GBK lines.
  auto lines = ReadExchangeLines(file);
  if (!lines) {
    reply.status = ExchangeStatus::kCannotRead;
  } else {
    reply.lines = std::move(*lines);
  }
  return reply;
}

bool SlotExchange::OnBackOfficeMessage(std::int64_t lparam) {
  if (!CountsAsReply(options_.notice, options_.slot, lparam)) return false;
  {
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
