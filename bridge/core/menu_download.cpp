/*
 * Runs the download as a cycle of timers over the station slots. Start resets everything and,
 * after a pause, packs the tables and begins announcing; when the search phase ends, block_timer_
 * fires Timer5Timer, which settles the current slot's last block and sends its next one or the
 * same one again. SendBlock starts the timer for the following turn. BookBlockAcks works between
 * the turns, setting the acked flags that Timer5Timer reads. The slot number is shared by
 * announcing and sending, and to_send_ records which tables each slot still needs. Exit ends the
 * cycle and gives the stations back to polling.
 */
#include "bridge/core/menu_download.h"

#include <algorithm>
#include <cstdlib>

#include "shared/gbk.h"

namespace bridge {
namespace {

using std::chrono::milliseconds;

// Time between asking for the tables and reading their files.
constexpr milliseconds kTablesPause{500};
constexpr milliseconds kSearchPhase{22000};
constexpr milliseconds kAnnounceInterval{60};
// Counted over all stations together, not for each one.
constexpr int kSnapshotBlocks = 50;
// How often one block goes out before it counts as acknowledged without an answer.
constexpr int kFirstDishBlockSends = 20;
constexpr int kBlockSends = 6;

int LastBlockIndex(const std::string& image) {
  // Rounds up to whole blocks: 300 bytes make 3 blocks, so the last index is 2, and 128 bytes give
  // 0. An empty image also gives 0 and is sent as one block of filler.
  return image.empty() ? 0 : static_cast<int>((image.size() + kBlockDataBytes - 1) / kBlockDataBytes) - 1;
}

}  // namespace

// The timer callbacks hold this. The timers are the last members, so they are destroyed before the
// state their callbacks use.
MenuDownload::MenuDownload(std::filesystem::path exchange_folder, TimerQueue& timers, StationPoller& poller,
                           BridgeEvents& events, PageButtons& buttons, std::function<void()> ask_for_tables)
    : exchange_(std::move(exchange_folder)),
      timers_(timers),
      poller_(poller),
      events_(events),
      buttons_(buttons),
      ask_for_tables_(std::move(ask_for_tables)),
      block_timer_(timers, [this] { Timer5Timer(); }),
      announce_timer_(timers, [this] { AnnounceDownload(); }),
      countdown_timer_(timers, [this] { Timer8Timer(); }) {
  countdown_timer_.SetInterval(milliseconds(1000));
}

void MenuDownload::SetStatus(const std::string& text) {
  status_ = text;
  events_.DownloadStatusChanged();
}

void MenuDownload::ShowPage() {
  status_ = "请选择手持和文件! ! !";
  countdown_visible_ = false;
  block_line_visible_ = false;
  events_.DownloadStatusChanged();
}

void MenuDownload::Start(const std::vector<CheckedTerminal>& checked, const std::vector<TableType>& tables) {
  if (ask_for_tables_) ask_for_tables_();
  // The lists are captured by copy, because the caller's references need not live until the pause
  // is over.
  timers_.After(kTablesPause, [this, checked, tables] {
    // From here to "退出" the stations belong to the download: an older exchange stops resending and
    // timing out, and nothing restarts polling.
    poller_.Hold();
    buttons_.Set({Button::kMonitor, Button::kRefresh, Button::kSettings}, false);
    stopped_ = false;
    tables_ = 0;
    for (std::string& image : images_) image.clear();
    countdown_visible_ = false;
    block_line_visible_ = false;
    block_timer_.Stop();
    for (auto& flags : to_send_) flags.fill(false);
    rows_.clear();
    events_.RowsChanged();
    events_.DownloadStatusChanged();
    // The checks come after the reset, so a refused start still shows an empty page. The poller
    // stays held on these returns until Exit releases it.
    if (checked.empty()) {
      events_.ShowMessage("请选择要下载的手持!!!", MessageKind::kPlain);
      return;
    }
    if (tables.empty()) {
      events_.ShowMessage("请选择要下发的文件!!!", MessageKind::kPlain);
      return;
    }
    for (const CheckedTerminal& t : checked) {
      DownloadRow row;
      // Later code reads the first two characters as the station and the last three as the
      // terminal: "01005" is station 1, terminal 5.
      row.caption = poller_.slot(t.slot).station_id + t.terminal;
      rows_.push_back(row);
    }
    events_.RowsChanged();
    PrepareDownload(tables);
  });
}

void MenuDownload::PrepareDownload(const std::vector<TableType>& tables) {
  std::vector<TableType> chosen = tables;
  // Sorted and without duplicates, so that no table is counted twice in tables_ and total_bytes,
  // and first_type_ ends up as the lowest type chosen.
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::size_t total_bytes = 0;
  first_type_ = 0;
  for (TableType type : chosen) {
    const PackResult packed = PackTableFile(exchange_, type);
    // One table that cannot be packed stops the whole download. No timer has been started yet, so
    // nothing is sent for the tables already packed.
    if (!packed.bytes) {
      events_.ShowMessage(packed.error, MessageKind::kPlain);
      return;
    }
    const int t = static_cast<int>(type);
    images_[static_cast<std::size_t>(t)] = *packed.bytes;
    total_bytes += packed.bytes->size();
    ++tables_;
    if (first_type_ == 0) first_type_ = t;
    // Set for every slot, used or not; SendNextBlock looks at the terminal count before it reads
    // these flags.
    to_send_[static_cast<std::size_t>(t)].fill(true);
  }
  const int total_blocks = static_cast<int>(total_bytes / kBlockDataBytes);
  for (DownloadRow& row : rows_) {
    row.maximum = total_blocks;
    row.progress = 0;
    row.snapshot = 0;
    row.live = true;
  }
  // Every run starts from a clean slate: what a previous run left must not skip a block of this one.
  for (StationDownload& d : stations_) d = StationDownload{};
  blocks_since_check_ = 0;
  take_snapshot_ = false;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const std::string station = rows_[r].caption.substr(0, 2);
    // Finds the first slot whose trimmed station id equals the caption's first two characters and
    // adds the terminal there. A row that matches no slot belongs to no station and gets no blocks
    // of its own.
    for (int s = 0; s < kStationSlots; ++s) {
      if (std::string(shared::TrimBytes(poller_.slot(s + 1).station_id)) != station) continue;
      StationDownload& d = stations_[static_cast<std::size_t>(s)];
      if (d.count == 0) {
        d.first_row = static_cast<int>(r);
        d.block_index = 0;
        d.station = static_cast<std::uint8_t>(std::atoi(poller_.slot(s + 1).station_id.c_str()) & 0xFF);
      }
      rows_[r].acked[static_cast<std::size_t>(s)] = false;
      const std::string& caption = rows_[r].caption;
      d.terminals.push_back(
          static_cast<std::uint8_t>(std::atoi(caption.substr(caption.size() - 3).c_str()) & 0xFF));
      ++d.count;
      // first_row to last_row is treated as one range, so the rows of a station must stand
      // together; a row of another station between them would be checked as well.
      d.last_row = static_cast<int>(r);
      break;
    }
  }
  events_.RowsChanged();
  current_slot_ = 1;
  // The first firing of the block timer is the end of the search. Later intervals are set with
  // each turn.
  block_timer_.SetInterval(kSearchPhase);
  block_timer_.Stop();
  block_timer_.Start();
  SetStatus("正在搜索设备,请稍候! ! !");
  // Matches kSearchPhase at one step a second. The countdown is for display and does not start the
  // blocks.
  countdown_value_ = 22;
  countdown_ = "22";
  countdown_visible_ = true;
  block_line_visible_ = false;
  events_.DownloadStatusChanged();
  countdown_timer_.Stop();
  countdown_timer_.Start();
  AnnounceDownload();
}

// Also Timer6Timer: the announcing goes round the stations until any data arrives or the search ends.
void MenuDownload::AnnounceDownload() {
  const StationDownload& d = stations_[static_cast<std::size_t>(current_slot_ - 1)];
  if (d.count > 0) {
    poller_.SendFrame(AnnounceFrame(d.station, static_cast<std::uint8_t>(first_type_), d.terminals),
                      current_slot_);
    announce_timer_.SetInterval(kAnnounceInterval);
  } else {
    // A slot without terminals is passed over after 1 ms instead of taking up a full interval.
    announce_timer_.SetInterval(milliseconds(1));
  }
  announce_timer_.Start();
  // Slots count from 1, so the last one gives kStationSlots % kStationSlots + 1 = 1 and the round
  // begins again.
  current_slot_ = current_slot_ % kStationSlots + 1;
}

void MenuDownload::Timer8Timer() {
  --countdown_value_;
  countdown_ = std::to_string(countdown_value_);
  if (countdown_value_ <= 0) {
    countdown_timer_.Stop();
    countdown_visible_ = false;
  }
  events_.DownloadStatusChanged();
}

void MenuDownload::BookBlockAcks(std::span<const std::uint8_t> records) {
  // Takes whole records only; a shorter rest at the end is ignored. Bytes 1 and 2 of a record name
  // the station and the terminal.
  for (std::size_t at = 0; at + kBlockAckBytes <= records.size(); at += kBlockAckBytes) {
    const int station = records[at + 1];
    const int terminal = records[at + 2];
    for (DownloadRow& row : rows_) {
      // Without this, size() - 3 would wrap and substr would throw.
      if (row.caption.size() < 3) continue;
      const int row_station = std::atoi(row.caption.substr(0, 2).c_str());
      const int row_terminal = std::atoi(row.caption.substr(row.caption.size() - 3).c_str());
      if (row_station != station || row_terminal != terminal) continue;
      // A repeated acknowledgement counts too, so progress shows that a terminal is still
      // answering, not how many different blocks it has.
      ++row.progress;
      for (int s = 0; s < kStationSlots; ++s) {
        if (stations_[static_cast<std::size_t>(s)].station == station &&
            stations_[static_cast<std::size_t>(s)].count > 0) {
          row.acked[static_cast<std::size_t>(s)] = true;
          break;
        }
      }
      break;
    }
  }
  events_.RowsChanged();
}

// Rows that have dropped out are not waited for. With no live row the result is false, so such a
// station does not advance. first_row is -1 for a slot without terminals, which ends the loop at
// once.
bool MenuDownload::AllTerminalsAcked(int s) const {
  const StationDownload& d = stations_[static_cast<std::size_t>(s - 1)];
  bool any_live = false;
  for (int r = d.first_row; r >= 0 && r <= d.last_row; ++r) {
    const DownloadRow& row = rows_[static_cast<std::size_t>(r)];
    if (!row.live) continue;
    any_live = true;
    if (!row.acked[static_cast<std::size_t>(s - 1)]) return false;
  }
  return any_live;
}

void MenuDownload::Timer5Timer() {
  // True only when no station data stopped the announcing early. StopAnnouncing leaves the block
  // timer alone, so the first block waits for the end of the search phase in both cases.
  if (announce_timer_.running()) {
    announce_timer_.Stop();
    SetStatus("正在下发文件请稍候!!!");
    countdown_visible_ = false;
    block_line_visible_ = true;
    take_snapshot_ = false;
    blocks_since_check_ = 0;
    current_slot_ = 1;
    events_.DownloadStatusChanged();
  }
  // Comes before the check below, so a snapshot asked for on one turn is taken on the next and
  // compared 50 blocks later.
  if (take_snapshot_) {
    for (DownloadRow& row : rows_) row.snapshot = row.progress;
    take_snapshot_ = false;
  }
  if (blocks_since_check_ == kSnapshotBlocks) {
    for (DownloadRow& row : rows_) {
      // No acknowledgement during the last 50 blocks: the terminal drops out, and only a new
      // download makes it live again.
      if (row.progress == row.snapshot) row.live = false;
    }
    blocks_since_check_ = 0;
    take_snapshot_ = true;
  }
  const int s = current_slot_;
  StationDownload& d = stations_[static_cast<std::size_t>(s - 1)];
  if (d.count > 0) {
    const bool first_dish_block =
        to_send_[static_cast<std::size_t>(TableType::kDish)][static_cast<std::size_t>(s - 1)] &&
        d.block_index == 0;
    // After the limit the rows are marked as acknowledged, so a silent terminal holds its station
    // up for a bounded number of sends. The higher limit applies at block 0 while the dish table
    // is still to be sent.
    if (d.send_count >= (first_dish_block ? kFirstDishBlockSends : kBlockSends)) {
      for (int r = d.first_row; r <= d.last_row; ++r)
        rows_[static_cast<std::size_t>(r)].acked[static_cast<std::size_t>(s - 1)] = true;
    }
    if (AllTerminalsAcked(s)) {
      poller_.ClearReceiveBuffer();
      d.send_count = 0;
      ++d.block_index;
      // last_type and last_index describe the block sent on this slot's previous turn. With
      // last_index 2, the index going to 3 finishes that table and the next one starts from block
      // 0.
      if (d.block_index > d.last_index) {
        if (d.last_type > 0)
          to_send_[static_cast<std::size_t>(d.last_type)][static_cast<std::size_t>(s - 1)] = false;
        d.block_index = 0;
      }
      // The next block has to be acknowledged afresh.
      for (int r = d.first_row; r <= d.last_row; ++r)
        rows_[static_cast<std::size_t>(r)].acked[static_cast<std::size_t>(s - 1)] = false;
    }
  }
  SendNextBlock();
}

void MenuDownload::SendNextBlock() {
  const int s = current_slot_;
  const StationDownload& d = stations_[static_cast<std::size_t>(s - 1)];
  int type = 0;
  if (d.count > 0) {
    // The lowest type still flagged goes first, so a station receives its tables one after
    // another.
    for (int t = 1; t <= kTableTypes; ++t) {
      if (to_send_[static_cast<std::size_t>(t)][static_cast<std::size_t>(s - 1)]) {
        type = t;
        break;
      }
    }
  }
  if (type != 0) {
    SendBlock(type);
  } else {
    // Nothing to send here, so the turn passes on quickly. The round keeps going even when no flag
    // is left, until Exit stops the timer.
    block_timer_.SetInterval(milliseconds(1));
    block_timer_.Start();
  }
  // Moves on only after SendBlock, which reads current_slot_ itself.
  current_slot_ = current_slot_ % kStationSlots + 1;
  events_.RowsChanged();
}

void MenuDownload::SendBlock(int type) {
  // Returning here leaves the timer unstarted, which ends the cycle.
  if (stopped_) return;
  const int s = current_slot_;
  StationDownload& d = stations_[static_cast<std::size_t>(s - 1)];
  const std::string& image = images_[static_cast<std::size_t>(type)];
  const int last = LastBlockIndex(image);
  const std::size_t from = static_cast<std::size_t>(d.block_index) * kBlockDataBytes;
  std::span<const std::uint8_t> data;
  if (from < image.size()) {
    data = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image.data()) + from,
                                         std::min(kBlockDataBytes, image.size() - from));
  }
  if (d.block_index == last) {
    block_line_visible_ = false;
    SetStatus("文件下发完毕! ! !");
  } else {
    block_line_ = "共:" + std::to_string(last) + "包 第:" + std::to_string(d.block_index + 1) + "包";
    block_line_visible_ = true;
    SetStatus("正在下发文件请稍候!!!");
  }
  poller_.SendFrame(
      BlockFrame(d.station, static_cast<std::uint8_t>(tables_), static_cast<std::uint8_t>(type),
                 static_cast<std::uint16_t>(last), static_cast<std::uint16_t>(d.block_index), data),
      s);
  d.last_type = type;
  d.last_index = last;
  ++d.send_count;
  ++blocks_since_check_;
  // The wait grows with the number of terminals: 3 terminals and a table of several blocks give 38
  // * 3 + 310 = 424 ms.
  block_timer_.SetInterval(milliseconds(38 * d.count + (last > 0 ? 310 : 330)));
  block_timer_.Start();
}

void MenuDownload::Exit() {
  poller_.ClearReceiveBuffer();
  stopped_ = true;
  block_timer_.Stop();
  announce_timer_.Stop();
  countdown_timer_.Stop();
  for (auto& flags : to_send_) flags.fill(false);
  rows_.clear();
  events_.RowsChanged();
  buttons_.Set({Button::kMonitor, Button::kSettings}, true);
  // Polling starts last, once the timers are stopped and the hold that kept it off is lifted.
  poller_.Release();
  events_.ShowPage(Page::kMonitor);
  poller_.StartPolling();
}

}  // namespace bridge
