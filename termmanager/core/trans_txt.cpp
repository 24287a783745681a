/*
 * Exchanges text files with the back office on behalf of the serial worker and reads the tables it
 * provides. WriteRequest turns a terminal's data into request lines and sends them through the
 * slot's exchange cycle; ReadReply then drives that same cycle until it is answered, fails or is
 * ended. current_ links the two calls, so they must follow each other. lines_ is one shared buffer
 * for the request, the reply and a loaded table, and each new use replaces what it held.
 */
#include "termmanager/core/trans_txt.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "shared/gbk.h"
#include "termmanager/core/publicu.h"

namespace termmanager {
namespace fs = std::filesystem;
namespace {

// Both retry loops pause at most 30 times, 150 ms in all: 30 delete tries each with a pause after
// a failure, and 31 write tries with no pause before the first.
constexpr auto kFileRetryPause = std::chrono::milliseconds(5);
constexpr int kDeleteTries = 30;
constexpr int kWriteTries = 31;
// The stand-in back office knows its window itself: any handle but 0 lets the cycle post to it.
constexpr platform::Hwnd kStandInWindow = 1;

// Each byte holds its value plus one, so 13, 31, 1 gives "12:30:00"; a 0 byte also gives "00". The
// caller must pass at least three bytes.
std::string TimeText(std::string_view three) {
  std::string text;
  for (std::size_t i = 0; i < 3; ++i) {
    const int b = static_cast<std::uint8_t>(three[i]);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", b > 0 ? b - 1 : 0);
    if (i > 0) text += ':';
    text += digits;
  }
  return text;
}

}  // namespace

TTransTxt::TTransTxt(const BuildProfile& profile, fs::path exchange_folder, WorkerQueue& queue,
                     std::function<platform::Hwnd()> back_office, shared::ExchangeCycle::Poster post)
    : profile_(profile),
      folder_(std::move(exchange_folder)),
      queue_(queue),
      back_office_(std::move(back_office)),
      post_(post ? std::move(post) : shared::ExchangeCycle::Poster(platform::Post)) {}

// Adapts a poster that takes only the lParam: true becomes kPosted, while false or an empty
// function becomes kQueueFull.
TTransTxt::TTransTxt(const BuildProfile& profile, fs::path exchange_folder, WorkerQueue& queue,
                     std::function<bool(std::int64_t)> post)
    : TTransTxt(
          profile, std::move(exchange_folder), queue, [] { return kStandInWindow; },
          [post = std::move(post)](platform::Hwnd, std::uint32_t, std::uint64_t, std::int64_t lparam) {
            return post && post(lparam) ? platform::PostResult::kPosted : platform::PostResult::kQueueFull;
          }) {}

// An unknown command gets the code "NOFu" and no widths, which makes BuildRequestLines write the
// header line alone. The code is cut or padded to exactly four bytes, so the terminal number after
// it starts at a fixed place.
CommandInfo TTransTxt::GetCommand(int command) const {
  const CommandEntry* entry = profile_.Find(command);
  CommandInfo info;
  info.code = shared::Utf8ToGbk(entry ? entry->code : "NOFu");
  info.code = std::string(info.code.substr(0, 4));
  info.code.resize(4, ' ');
  if (entry) info.widths = entry->widths;
  return info;
}

// With widths 3 and 2, "ABCDE" becomes "ABC DE". Short data still gets every separating blank, so
// "AB" becomes "AB " and later fields are empty. Bytes past the last width are left out.
std::string TTransTxt::CutFields(std::string_view data, std::span<const int> widths) {
  std::string text;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) text += ' ';
    const auto width = static_cast<std::size_t>(widths[i]);
    if (pos < data.size()) text += data.substr(pos, width);
    pos += width;
  }
  return text;
}

std::string TTransTxt::FormatOrderLine(std::string_view line, int /*record_length*/) const {
  // The offset counts in the line after CutFields has put in its blanks, not in the raw record.
  // Three time bytes become eight characters, so the text behind them moves five places.
  const std::size_t at = profile_.order.time_offset;
  // A line too short for its time field is written as it stands.
  if (line.size() < at + 3) return std::string(line);
  std::string text(line.substr(0, at));
  text += TimeText(line.substr(at, 3));
  text += line.substr(at + 3);
  return text;
}

std::vector<std::string> TTransTxt::BuildRequestLines(int command, std::string_view number,
                                                      std::string_view data, int record_length) const {
  const CommandInfo info = GetCommand(command);
  std::vector<std::string> lines{shared::BlankControlBytes(info.code + " " + std::string(number))};
  if (data.empty() || info.widths.empty()) return lines;
  if (command == 18) {
    // A record length of 0 would never consume the data: such an upload is cut at the layout's width.
    std::size_t length =
        record_length > 0 ? static_cast<std::size_t>(record_length) : profile_.order.RecordWidth();
    while (!data.empty()) {
      // The last record may be short: 50 bytes at length 20 give records of 20, 20 and 10.
      // Removing record.size() and not `length` keeps that last step within the data.
      const std::string_view record = data.substr(0, length);
      std::string line = FormatOrderLine(CutFields(record, info.widths), static_cast<int>(length));
      if (profile_.order.trim_lines) line = std::string(shared::TrimBytes(line));
      // Control bytes become blanks only now, after the time bytes have become text.
      lines.push_back(shared::BlankControlBytes(line));
      data.remove_prefix(record.size());
    }
    return lines;
  }
  // Only the last byte decides here: 0x01 gives "20001", anything else "20002". What lies between
  // is not sent on.
  if (command == 28 && data.starts_with("200")) {
    const std::string coded = std::string("200") + (data.back() == '\x01' ? "01" : "02");
    lines.push_back(shared::BlankControlBytes(CutFields(coded, info.widths)));
    return lines;
  }
  lines.push_back(shared::BlankControlBytes(CutFields(data, info.widths)));
  return lines;
}

// A slot's cycle is made on first use and then kept. The slot is used directly as an index, so the
// caller must have checked it with IsSlot.
shared::ExchangeCycle& TTransTxt::Cycle(int slot) {
  std::unique_ptr<shared::ExchangeCycle>& cycle = cycles_[static_cast<std::size_t>(slot)];
  if (!cycle) {
    cycle = std::make_unique<shared::ExchangeCycle>(
        folder_, shared::ProgramRules(shared::ExchangeProgram::kTerminalManager, slot), &queue_.clock());
    cycle->SetPoster(post_);
  }
  return *cycle;
}

std::optional<shared::ExchangeResult> TTransTxt::WriteRequest(int slot, int command, TDcjXx& terminal,
                                                              std::string_view data, bool awaited) {
  lines_ = BuildRequestLines(command, terminal.Number, data, terminal.RecordLength);
  terminal.Header = lines_.front();
  // Cleared before the slot check, so that after a bad slot ReadReply ends at once and does not go
  // on with an earlier request's cycle.
  current_ = nullptr;
  if (!shared::IsSlot(slot)) {
    shared::ExchangeResult result;
    result.status = shared::ExchangeStatus::kCannotWrite;
    result.error = EINVAL;
    return result;
  }
  shared::ExchangeCycle& cycle = Cycle(slot);
  current_ = &cycle;
  // The handle is asked for at each request, because the owner can change while the program runs.
  cycle.SetBackOffice(back_office_ ? back_office_() : 0);
  // The cycle removes the old reply once and writes once; the retries the back office's file access may
  // need are the worker's.
  platform::Clock& clock = queue_.clock();
  const fs::path reply = cycle.ReplyPath();
  for (int i = 0; i < kDeleteTries && !queue_.Stopping(); ++i) {
    std::error_code ec;
    // An old reply that is already gone counts as success. If it still cannot be removed after the
    // last try, the request is written all the same.
    if (!fs::exists(reply, ec) || fs::remove(reply, ec)) break;
    clock.SleepFor(kFileRetryPause);
  }
  shared::RequestOptions options;
  options.awaited = awaited;
  std::optional<shared::ExchangeResult> result;
  // At least one write is tried, even while stopping. Only kCannotWrite is retried; no result or
  // any other status ends the loop.
  for (int i = 0; i < kWriteTries; ++i) {
    if (i > 0) clock.SleepFor(kFileRetryPause);
    result = cycle.Send(lines_, options);
    if (!result || result->status != shared::ExchangeStatus::kCannotWrite || queue_.Stopping()) break;
  }
  return result;
}

// Advances the cycle, then sleeps until a reply notice or the cycle's deadline, and advances
// again. The notice only informs the cycle; the result always comes from Advance or End. lines_
// takes the reply only when it was answered, otherwise the request lines stay in it.
shared::ExchangeResult TTransTxt::ReadReply() {
  shared::ExchangeResult ended;
  ended.status = shared::ExchangeStatus::kEnded;
  if (!current_) return ended;
  shared::ExchangeCycle& cycle = *current_;
  for (;;) {
    if (std::optional<shared::ExchangeResult> result = cycle.Advance()) {
      if (result->answered()) lines_ = result->Lines();
      return std::move(*result);
    }
    const std::optional<platform::Clock::TimePoint> deadline = cycle.Deadline();
    if (!deadline || queue_.Stopping()) return cycle.End().value_or(ended);
    // Only the reply notices are taken; the download's confirmation stays for its own wait.
    const auto message = queue_.Take(
        [](const platform::WindowMessage& m) { return m.message <= WM_WORKER_REPLY; }, *deadline, false);
    if (message && message->message == WM_WORKER_REPLY) cycle.OnBackOfficeMessage(message->lparam);
  }
}

// Without a current cycle, as after a bad slot, the text is empty.
std::string TTransTxt::FailureText(const shared::ExchangeResult& result) const {
  return current_ ? shared::ExchangeFailureText(*current_, result) : std::string();
}

// The result of the post is not looked at: a failed one ends like a missing answer, when
// kTablesWait is over. Clearing `running` or stopping the queue ends the wait earlier, also with
// false.
bool TTransTxt::AskForTables(const std::atomic<bool>& running) {
  post_(back_office_ ? back_office_() : 0, shared::WM_BACKOFFICE, 0, shared::BO_DOWNLOAD_DATA);
  platform::Clock& clock = queue_.clock();
  const auto deadline = clock.Now() + kTablesWait;
  while (running && !queue_.Stopping() && clock.Now() < deadline) {
    // Short slices, so that the stop button is seen within a moment.
    const auto slice = std::min(deadline, clock.Now() + std::chrono::milliseconds(50));
    auto message = queue_.Take(
        [](const platform::WindowMessage& m) {
          return m.message == WM_WORKER_TABLES_READY && m.lparam == shared::BO_DOWNLOAD_DATA;
        },
        slice, false);
    if (message) return true;
  }
  return false;
}

// Joins the two tables by station mark. A station line "1 COM3" gives mark "1" from its first byte
// and port "COM3" from its last four; a terminal line belongs to it when its last byte is that
// mark, and its first three bytes are the number. A port without terminals stays in the list,
// while a terminal whose mark fits no station is left out without a report. If either table cannot
// be loaded, the list is empty.
std::vector<TMComDcj> TTransTxt::LoadStationTables(std::vector<std::string>* skipped) const {
  std::vector<std::string> stations;
  std::vector<std::string> terminals;
  std::vector<TMComDcj> ports;
  try {
    if (!LoadTxtFile(folder_, "基站", stations) || !LoadTxtFile(folder_, "点菜机", terminals)) return ports;
  } catch (const std::exception&) {
    return ports;
  }
  for (const std::string& line : stations) {
    const std::string_view text = shared::TrimRightBytes(line);
    if (text.empty()) continue;
    TMComDcj port;
    port.PortName = std::string(shared::TrimBytes(text.substr(text.size() > 4 ? text.size() - 4 : 0)));
    const std::string station(shared::TrimBytes(text.substr(0, 1)));
    for (const std::string& terminal_line : terminals) {
      const std::string_view t = shared::TrimRightBytes(terminal_line);
      if (t.empty() || !shared::EqualsNoCase(t.substr(t.size() - 1), station)) continue;
      TDcjXx terminal;
      terminal.Number = std::string(t.substr(0, 3));
      if (terminal.Address() == 0) {
        if (skipped) skipped->push_back(shared::GbkToUtf8(terminal.Number));
        continue;
      }
      port.Terminals.push_back(std::move(terminal));
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

std::optional<std::string> TTransTxt::GetRestaurantName() const {
  std::vector<std::string> lines;
  try {
    if (!LoadTxtFile(folder_, "酒店名称", lines) || lines.empty()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return lines.front();
}

// Loads the table into lines_ for GetTableLine, so no request or reply may come between the two.
// An unknown table or a load that throws counts as 0 lines; more than kMaxTableRecords are cut
// off.
int TTransTxt::GetTableLineCount(int table) {
  lines_.clear();
  const DownloadTable* t = profile_.Table(table);
  if (!t) return 0;
  try {
    LoadTxtFile(folder_, std::string(t->name) + "表", lines_);
  } catch (const std::exception&) {
    lines_.clear();
  }
  if (lines_.size() > static_cast<std::size_t>(kMaxTableRecords)) lines_.resize(kMaxTableRecords);
  return static_cast<int>(lines_.size());
}

// k counts from 1; anything outside the loaded lines gives an empty string.
std::string TTransTxt::GetTableLine(int k) const {
  if (k < 1 || static_cast<std::size_t>(k) > lines_.size()) return {};
  return lines_[static_cast<std::size_t>(k) - 1];
}

}  // namespace termmanager
