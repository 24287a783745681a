/*
 * Sends the chosen tables to a group of terminals over one serial line. Prepare fills the targets
 * and sets running_; Run then fetches the tables, searches for the terminals, broadcasts record
 * after record and closes with FinishDownload. A target's active flag carries the state through
 * these phases: the search sets it, and a terminal that fails to acknowledge a record or the final
 * command loses it. running_ is the stop signal shared with the window thread, polled between
 * exchanges.
 */
#include "termmanager/core/menu_download.h"

#include <algorithm>

#include "shared/gbk.h"

namespace termmanager {
namespace {

char Ch(int v) {
  return static_cast<char>(static_cast<std::uint8_t>(v));
}

constexpr int kSearchTries = 3;
constexpr int kFinishTries = 3;
constexpr auto kFinishPause = std::chrono::milliseconds(100);

}  // namespace

// Count and record travel as two bytes each, remainder and quotient by 200, both plus 1 so that
// neither is 0: a count of 450 becomes 51 and 3. The length byte covers these four bytes and the
// data, and the checksum is taken over the same range, without the head. A line is cut or padded
// with blanks to exactly width bytes.
Bytes BuildBroadcastRecordFrame(int table, int record, int count, std::string_view line, int width) {
  count = std::max(count, 1);
  std::string data(line.substr(0, static_cast<std::size_t>(width)));
  data.resize(static_cast<std::size_t>(width), ' ');
  // 0x00 and 0xFF would end the frame on the terminal's side.
  std::replace_if(
      data.begin(), data.end(), [](char c) { return c == '\0' || c == '\xFF'; }, ' ');
  const int code = table + 1;
  Bytes payload{Ch(count % 200 + 1), Ch(count / 200 + 1), Ch(record % 200 + 1), Ch(record / 200 + 1)};
  payload += data;
  Bytes frame{Ch(0), Ch(0xFE), Ch(1), Ch(code), Ch(255 - code), Ch(width + 4)};
  frame += payload;
  frame += Ch(FrameSum7(payload));
  frame += Ch(0xFF);
  return frame;
}

// A valid frame with a status other than 2, 33 or 255 counts as an acknowledgement. SendRecord
// treats the remaining three results alike and retries.
int RateDownloadAnswer(std::uint8_t address, std::string_view answer) {
  if (answer.empty()) return kNoAnswer;
  const FrameCheck check = CheckTerminalFrame(address, answer);
  if (!check.valid || check.status == 255) return kInvalid;
  if (check.status == 2 || check.status == 33) return kResend;
  return kAcknowledged;
}

std::set<int> ChosenTables(const BuildProfile& profile, const std::set<int>& ticked_tags) {
  std::set<int> chosen;
  for (const DownloadTable& t : profile.tables) {
    if (t.tag <= 500 || !ticked_tags.contains(t.tag)) continue;
    chosen.insert(t.index);
    // A check box may bring a second table with it; 0 means there is none.
    if (t.also) chosen.insert(t.also);
  }
  return chosen;
}

MenuDownload::MenuDownload(const BuildProfile& profile, ComplementFrameLink& link, TTransTxt& trans,
                           WorkerQueue& queue, TerminalEvents& events)
    : profile_(profile), link_(link), trans_(trans), queue_(queue), events_(events) {}

void MenuDownload::Prepare(platform::SerialLine* line, std::string port, std::vector<std::string> terminals,
                           std::set<int> tables) {
  line_ = line;
  port_ = std::move(port);
  targets_.clear();
  for (std::string& number : terminals) {
    TDcjXx probe;
    probe.Number = number;
    // A number that yields address 0 cannot be polled and is dropped without a row message.
    if (probe.Address() != 0) targets_.push_back({std::move(number), probe.Address(), false});
  }
  tables_ = std::move(tables);
  // Set here and not in Run, so a stop pressed before the worker starts still holds.
  running_ = true;
}

// After a stop every row text becomes the "stopped by the user" text, including the results
// FinishDownload reports.
void MenuDownload::Show(const Target& t, const std::string& text) {
  events_.DownloadRow(t.number, running_ ? text : "用户终止");
}

bool MenuDownload::AnyTerminalActive() const {
  return std::any_of(targets_.begin(), targets_.end(), [](const Target& t) { return t.active; });
}

void MenuDownload::Pause(int table, int record, bool retry) {
  const RecordPause& rule = profile_.PauseFor(table, record);
  queue_.clock().SleepFor(retry ? rule.before_retry : rule.after_broadcast);
}

void MenuDownload::Run() {
  link_.Choose(line_, port_);
  if (trans_.AskForTables(running_)) DownloadMenuTables();
  // Cleared only after the last Show; earlier, the final results would be replaced by the stop
  // text.
  running_ = false;
}

void MenuDownload::DownloadMenuTables() {
  platform::Clock& clock = queue_.clock();
  for (Target& t : targets_) {
    t.active = false;
    Show(t, "正在搜索中...");
  }
  const auto search_end = clock.Now() + profile_.search_time;
  // The time is tested between passes only, so a pass that has begun may run past search_end.
  // Terminals already found are skipped in later passes.
  while (clock.Now() < search_end && !queue_.Stopping()) {
    bool any_inactive = false;
    for (Target& t : targets_) {
      if (t.active) continue;
      if (!running_) {
        FinishDownload();
        return;
      }
      any_inactive = true;
      if (link_.SendUntilAnswered(BuildCommandFrame(t.address, 35), kSearchTries)) {
        t.active = true;
        Show(t, "正准备下载");
      }
    }
    if (!any_inactive ||
        std::all_of(targets_.begin(), targets_.end(), [](const Target& t) { return t.active; }))
      break;
  }
  // Terminals not found stay inactive, and SendRecord neither polls them nor waits for them.
  for (const Target& t : targets_)
    if (!t.active) Show(t, "下载失败!");
  link_.SetInterval(kDownloadInterval);
  for (const DownloadTable& table : profile_.tables) {
    if (!tables_.contains(table.index)) continue;
    // At least 1, so a table without lines still sends one record. SendRecord reads count_, so it
    // must be set first.
    count_ = std::max(trans_.GetTableLineCount(table.index), 1);
    for (int k = 1; k <= count_; ++k) {
      // Clears late bytes of the previous record, which could otherwise be read as the answer to a
      // poll for this one.
      link_.PurgeInput();
      if (!running_ || queue_.Stopping()) {
        FinishDownload();
        return;
      }
      if (!AnyTerminalActive()) {
        FinishDownload();
        events_.Notice("提示", "下载失败!");
        return;
      }
      SendRecord(table.index, k);
      queue_.DropAll();
    }
  }
  clock.SleepFor(kFinishPause);
  FinishDownload();
}

void MenuDownload::SendRecord(int table, int record) {
  const DownloadTable* t = profile_.Table(table);
  if (!t) return;
  const Bytes frame = BuildBroadcastRecordFrame(table, record, count_, trans_.GetTableLine(record), t->width);
  if (!running_) return;
  link_.SendFrame(frame);
  Pause(table, record, false);
  const std::string progress = "正在下载..." + std::string(10, ' ') + std::string(t->name) + "数据  " +
                               std::to_string(record) + "/" + std::to_string(count_);
  for (Target& target : targets_) {
    if (!target.active) continue;
    Show(target, progress);
    // Each failed poll repeats the broadcast and polls again, until the tries are used up. With
    // record_tries at 3 that makes three polls and two repeats; then the terminal is out for the
    // rest of the download.
    for (int attempt = 1;; ++attempt) {
      if (!running_ || queue_.Stopping()) return;
      link_.SendFrame(BuildCommandFrame(target.address, 0));
      if (RateDownloadAnswer(target.address, link_.ReadFrame()) == kAcknowledged) break;
      if (attempt >= profile_.record_tries) {
        target.active = false;
        Show(target, "下载失败!");
        break;
      }
      link_.SendFrame(frame);
      Pause(table, record, true);
    }
  }
}

// Also runs after a stop, so terminals that were active still get the closing command 4. One that
// does not answer it counts as failed, even if it acknowledged every record.
void MenuDownload::FinishDownload() {
  for (Target& t : targets_) {
    if (t.active && !link_.SendUntilAnswered(BuildCommandFrame(t.address, 4), kFinishTries)) t.active = false;
  }
  for (const Target& t : targets_) Show(t, t.active ? "下载成功!" : "下载失败!");
}

}  // namespace termmanager
