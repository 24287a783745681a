// The broadcast menu download: the chosen tables packed, announced to the chosen terminals of each station
// for 22 s, then sent in 128-byte blocks, one block per station turn, each block repeated until every
// terminal still taking part has acknowledged it. The stations belong to the download until it is left.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bridge/core/bin_table_file.h"
#include "bridge/core/bridge_events.h"
#include "bridge/core/frame_sum16.h"
#include "bridge/core/page_buttons.h"
#include "bridge/core/station_config.h"
#include "bridge/core/station_poller.h"
#include "bridge/core/timer_queue.h"

namespace bridge {

struct DownloadRow {
  std::string caption;  // station-id box + terminal text, for example 01005
  int progress = 0;
  int maximum = 0;
  int snapshot = 0;
  bool live = true;
  std::array<bool, kStationSlots> acked{};
};

// A terminal node checked on the download page.
struct CheckedTerminal {
  int slot = 0;  // 1..4
  std::string terminal;
};

class MenuDownload {
 public:
  // `ask_for_tables` posts BO_DOWNLOAD_DATA to the back office.
  MenuDownload(std::filesystem::path exchange_folder, TimerQueue& timers, StationPoller& poller,
               BridgeEvents& events, PageButtons& buttons, std::function<void()> ask_for_tables);
  MenuDownload(const MenuDownload&) = delete;
  MenuDownload& operator=(const MenuDownload&) = delete;

  // The page is shown: its status line as at first, countdown and block line hidden.
  void ShowPage();
  // "下载" (BitBtn1Click).
  void Start(const std::vector<CheckedTerminal>& checked, const std::vector<TableType>& tables);
  // "退出" (Button2Click): the download stops and polling resumes.
  void Exit();

  // From the link: any data from a station ends the announcing; each record books a terminal's progress.
  void StopAnnouncing() { announce_timer_.Stop(); }
  void BookBlockAcks(std::span<const std::uint8_t> records);

  const std::vector<DownloadRow>& rows() const { return rows_; }
  const std::string& status() const { return status_; }
  const std::string& countdown() const { return countdown_; }
  bool countdown_visible() const { return countdown_visible_; }
  const std::string& block_line() const { return block_line_; }
  bool block_line_visible() const { return block_line_visible_; }

 private:
  struct StationDownload {
    Bytes terminals;
    std::uint8_t station = 0;
    int count = 0;
    int first_row = -1;
    int last_row = -1;
    int send_count = 0;
    int block_index = 0;
    int last_type = 0;
    int last_index = 0;
  };

  void PrepareDownload(const std::vector<TableType>& tables);
  void AnnounceDownload();
  void Timer5Timer();
  void Timer8Timer();
  bool AllTerminalsAcked(int s) const;
  void SendNextBlock();
  void SendBlock(int type);
  void SetStatus(const std::string& text);

  std::filesystem::path exchange_;
  TimerQueue& timers_;
  StationPoller& poller_;
  BridgeEvents& events_;
  PageButtons& buttons_;
  std::function<void()> ask_for_tables_;

  bool stopped_ = true;
  std::vector<DownloadRow> rows_;
  std::array<StationDownload, kStationSlots> stations_;
  std::array<std::string, kTableTypes + 1> images_;
  std::array<std::array<bool, kStationSlots>, kTableTypes + 1> to_send_{};
  int tables_ = 0;
  int first_type_ = 0;
  int current_slot_ = 1;
  int blocks_since_check_ = 0;
  bool take_snapshot_ = false;
  int countdown_value_ = 22;
  std::string status_ = "请选择手持和文件! ! !";
  std::string countdown_ = "22";
  bool countdown_visible_ = false;
  std::string block_line_;
  bool block_line_visible_ = false;

  Timer block_timer_;
  Timer announce_timer_;
  Timer countdown_timer_;
};

}  // namespace bridge
