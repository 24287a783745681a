// The broadcast menu download: tables packed, announced to the chosen terminals of each station for 22 s,
// then sent in 128-byte blocks, one block per station turn, each block repeated until every terminal still
// taking part has acknowledged it.
#include <algorithm>

#include "bridge/core/bridge.h"
#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/exchange_cycle.h"
#include "shared/gbk.h"

namespace bridge {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kSearchPhase{22000};
constexpr milliseconds kAnnounceInterval{60};
// Counted in blocks sent over all stations together, not per station.
constexpr int kSnapshotBlocks = 50;
constexpr int kFirstDishBlockSends = 20;
constexpr int kBlockSends = 6;

// Rounds up to whole blocks and gives the zero-based index of the last one: with 128-byte blocks,
// 128 bytes give 0, 129 give 1 and 300 give 2. An empty image also gives 0, so it is still sent as
// one block without data.
int LastBlockIndex(const std::string& image) {
  return image.empty() ? 0 : static_cast<int>((image.size() + kBlockDataBytes - 1) / kBlockDataBytes) - 1;
}

}  // namespace

void Bridge::SetDownloadStatus(const std::string& text) {
  download_status_ = text;
  events_.DownloadStatusChanged();
}

// The back office is told first, and the work begins 500 ms later. The lambda copies both lists
// because the caller's references may no longer be valid then. An empty selection returns with the
// download still active; DownloadExit is what hands the stations back to polling.
void Bridge::StartDownload(const std::vector<CheckedTerminal>& checked,
                           const std::vector<TableType>& tables) {
  shared::PostDownloadData(back_office_, shared::BO_DOWNLOAD_DATA);
  timers_.After(milliseconds(500), [this, checked, tables] {
    buffer_.clear();
    StopPolling();
    // From here to "退出" the stations belong to the download: an older exchange stops resending and
    // timing out, and nothing restarts polling.
    download_active_ = true;
    StopReplyResending();
    timer4_.Stop();
    timer7_.Stop();
    poll_pending_ = false;
    SetButtons({Button::kMonitor, Button::kRefresh, Button::kSettings}, false);
    download_stopped_ = false;
    tables_ = 0;
    for (std::string& image : images_) image.clear();
    countdown_visible_ = false;
    block_line_visible_ = false;
    timer5_.Stop();
    for (auto& flags : to_send_) flags.fill(false);
    rows_.clear();
    events_.RowsChanged();
    events_.DownloadStatusChanged();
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
      row.caption = slot(t.slot).station_id + t.terminal;
      rows_.push_back(row);
    }
    events_.RowsChanged();
    PrepareDownload(checked, tables);
  });
}

void Bridge::PrepareDownload(const std::vector<CheckedTerminal>&, const std::vector<TableType>& tables) {
  // Sorting makes the lowest table number the announced one, and removing duplicates keeps a table
  // chosen twice from being counted twice in tables_ and the total.
  std::vector<TableType> chosen = tables;
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::size_t total_bytes = 0;
  first_type_ = 0;
  for (TableType type : chosen) {
    const PackResult packed = PackTableFile(exchange_, type);
    // A table that cannot be packed ends the run before a timer is started, so nothing is
    // announced.
    if (!packed.bytes) {
      events_.ShowMessage(packed.error, MessageKind::kPlain);
      return;
    }
    const int t = static_cast<int>(type);
    images_[static_cast<std::size_t>(t)] = *packed.bytes;
    total_bytes += packed.bytes->size();
    ++tables_;
    if (first_type_ == 0) first_type_ = t;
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
  for (StationDownload& d : downloads_) d = StationDownload{};
  blocks_since_check_ = 0;
  take_snapshot_ = false;
  // Each row is assigned to the first slot whose station ID equals the caption's first two
  // characters; caption 02015 belongs to station 02 and terminal 15. Later loops walk from
  // first_row to last_row without looking at the station again, so the rows of one station must
  // lie next to each other.
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const std::string station = rows_[r].caption.substr(0, 2);
    for (int s = 0; s < kStationSlots; ++s) {
      if (std::string(shared::TrimBytes(slot(s + 1).station_id)) != station) continue;
      StationDownload& d = downloads_[static_cast<std::size_t>(s)];
      if (d.count == 0) {
        d.first_row = static_cast<int>(r);
        d.block_index = 0;
        d.station = static_cast<std::uint8_t>(std::atoi(slot(s + 1).station_id.c_str()) & 0xFF);
      }
      rows_[r].acked[static_cast<std::size_t>(s)] = false;
      const std::string& caption = rows_[r].caption;
      d.terminals.push_back(
          static_cast<std::uint8_t>(std::atoi(caption.substr(caption.size() - 3).c_str()) & 0xFF));
      ++d.count;
      d.last_row = static_cast<int>(r);
      break;
    }
  }
  events_.RowsChanged();
  current_slot_ = 1;
  // timer5_ first measures the search phase as a whole; once blocks are being sent, the same timer
  // paces them.
  timer5_.SetInterval(kSearchPhase);
  timer5_.Stop();
  timer5_.Start();
  SetDownloadStatus("正在搜索设备,请稍候! ! !");
  countdown_value_ = 22;
  countdown_ = "22";
  countdown_visible_ = true;
  block_line_visible_ = false;
  events_.DownloadStatusChanged();
  timer8_.Stop();
  timer8_.Start();
  AnnounceDownload();
}

// Announces to one slot per call and moves on, wrapping from the last slot to 1. A slot without
// chosen terminals costs only 1 ms, so it hardly delays the others.
void Bridge::AnnounceDownload() {
  const StationDownload& d = downloads_[static_cast<std::size_t>(current_slot_ - 1)];
  if (d.count > 0) {
    SendFrame(AnnounceFrame(d.station, static_cast<std::uint8_t>(first_type_), d.terminals), current_slot_);
    timer6_.SetInterval(kAnnounceInterval);
  } else {
    timer6_.SetInterval(milliseconds(1));
  }
  timer6_.Start();
  current_slot_ = current_slot_ % kStationSlots + 1;
}

// Only drives the number on the page; the search phase itself ends with timer5_.
void Bridge::Timer8Timer() {
  --countdown_value_;
  countdown_ = std::to_string(countdown_value_);
  if (countdown_value_ <= 0) {
    timer8_.Stop();
    countdown_visible_ = false;
  }
  events_.DownloadStatusChanged();
}

// Rows no longer live are passed over, so a silent terminal cannot hold up the rest. The result is
// also false when no row in the range is live, and the block index then does not advance.
bool Bridge::AllTerminalsAcked(int s) const {
  const StationDownload& d = downloads_[static_cast<std::size_t>(s - 1)];
  bool any_live = false;
  for (int r = d.first_row; r >= 0 && r <= d.last_row; ++r) {
    const DownloadRow& row = rows_[static_cast<std::size_t>(r)];
    if (!row.live) continue;
    any_live = true;
    if (!row.acked[static_cast<std::size_t>(s - 1)]) return false;
  }
  return any_live;
}

void Bridge::Timer5Timer() {
  // timer6_ still runs only on the first tick after the search phase, which makes it the mark for
  // switching from announcing to sending.
  if (timer6_.running()) {
    timer6_.Stop();
    SetDownloadStatus("正在下发文件请稍候!!!");
    countdown_visible_ = false;
    block_line_visible_ = true;
    take_snapshot_ = false;
    blocks_since_check_ = 0;
    current_slot_ = 1;
    events_.DownloadStatusChanged();
  }
  // The snapshot is taken one tick after the check that asked for it, and the next check compares
  // against it. For the first check the snapshot is the 0 set in PrepareDownload, so a row without
  // progress after 50 blocks drops out.
  if (take_snapshot_) {
    for (DownloadRow& row : rows_) row.snapshot = row.progress;
    take_snapshot_ = false;
  }
  if (blocks_since_check_ == kSnapshotBlocks) {
    for (DownloadRow& row : rows_) {
      if (row.progress == row.snapshot) row.live = false;
    }
    blocks_since_check_ = 0;
    take_snapshot_ = true;
  }
  const int s = current_slot_;
  StationDownload& d = downloads_[static_cast<std::size_t>(s - 1)];
  if (d.count > 0) {
    const bool first_dish_block =
        to_send_[static_cast<std::size_t>(TableType::kDish)][static_cast<std::size_t>(s - 1)] &&
        d.block_index == 0;
    // A block sent often enough counts as acknowledged by everyone, so the transfer goes on
    // without the missing answers. That is 20 sends for the first block of the dish table and 6
    // for any other.
    if (d.send_count >= (first_dish_block ? kFirstDishBlockSends : kBlockSends)) {
      for (int r = d.first_row; r <= d.last_row; ++r)
        rows_[static_cast<std::size_t>(r)].acked[static_cast<std::size_t>(s - 1)] = true;
    }
    if (AllTerminalsAcked(s)) {
      buffer_.clear();
      d.send_count = 0;
      ++d.block_index;
      // last_index and last_type describe the block sent on this slot's previous turn. With a last
      // index of 2, blocks 0, 1 and 2 go out; index 3 then clears the table's flag and returns to
      // 0, where the station's next table begins.
      if (d.block_index > d.last_index) {
        if (d.last_type > 0)
          to_send_[static_cast<std::size_t>(d.last_type)][static_cast<std::size_t>(s - 1)] = false;
        d.block_index = 0;
      }
      // Without this, acknowledgements of the finished block would complete the next one before it
      // was sent.
      for (int r = d.first_row; r <= d.last_row; ++r)
        rows_[static_cast<std::size_t>(r)].acked[static_cast<std::size_t>(s - 1)] = false;
    }
  }
  SendNextBlock();
}

// Picks the lowest table number still flagged for this station, so each station finishes one table
// before starting another. With nothing left to send the turn passes after 1 ms. The slot advances
// only after SendBlock, which reads it.
void Bridge::SendNextBlock() {
  const int s = current_slot_;
  const StationDownload& d = downloads_[static_cast<std::size_t>(s - 1)];
  int type = 0;
  if (d.count > 0) {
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
    timer5_.SetInterval(milliseconds(1));
    timer5_.Start();
  }
  current_slot_ = current_slot_ % kStationSlots + 1;
  events_.RowsChanged();
}

void Bridge::SendBlock(int type) {
  // Returning without restarting timer5_ is what ends the chain of turns.
  if (download_stopped_) return;
  const int s = current_slot_;
  StationDownload& d = downloads_[static_cast<std::size_t>(s - 1)];
  const std::string& image = images_[static_cast<std::size_t>(type)];
  const int last = LastBlockIndex(image);
  const std::size_t from = static_cast<std::size_t>(d.block_index) * kBlockDataBytes;
  std::span<const std::uint8_t> data;
  // Past the end of the image, as with an empty table, data stays empty; otherwise the last block
  // carries just the bytes that remain.
  if (from < image.size()) {
    data = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image.data()) + from,
                                         std::min(kBlockDataBytes, image.size() - from));
  }
  if (d.block_index == last) {
    block_line_visible_ = false;
    SetDownloadStatus("文件下发完毕! ! !");
  } else {
    block_line_ = "共:" + std::to_string(last) + "包 第:" + std::to_string(d.block_index + 1) + "包";
    block_line_visible_ = true;
    SetDownloadStatus("正在下发文件请稍候!!!");
  }
  SendFrame(BlockFrame(d.station, static_cast<std::uint8_t>(tables_), static_cast<std::uint8_t>(type),
                       static_cast<std::uint16_t>(last), static_cast<std::uint16_t>(d.block_index), data),
            s);
  d.last_type = type;
  d.last_index = last;
  ++d.send_count;
  ++blocks_since_check_;
  // The wait before the next turn grows with the number of terminals on this station: three
  // terminals give 38 * 3 + 310 = 424 ms, or 444 ms when the table fits in one block.
  timer5_.SetInterval(milliseconds(38 * d.count + (last > 0 ? 310 : 330)));
  timer5_.Start();
}

// The stop flag and the timers go first so that no further block is sent while the rows are
// removed. download_active_ must be false before StartPolling, because polling is held off during
// a download.
void Bridge::DownloadExit() {
  buffer_.clear();
  download_stopped_ = true;
  timer5_.Stop();
  timer6_.Stop();
  timer8_.Stop();
  for (auto& flags : to_send_) flags.fill(false);
  rows_.clear();
  events_.RowsChanged();
  SetButtons({Button::kMonitor, Button::kSettings}, true);
  download_active_ = false;
  events_.ShowPage(Page::kMonitor);
  StartPolling();
}

}  // namespace bridge
