// The serial terminal bridge: one state machine on the window's thread. It polls the terminals through up
// to four base stations, reassembles and acknowledges their uploads, writes them as requests for the back
// office, sends the replies back, keeps the station configuration and broadcasts menu downloads.
//
// Nothing here blocks: every timer and every pause is a continuation on the TimerQueue, and received bytes
// arrive through OnReceive between them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/core/bin_table_file.h"
#include "bridge/core/bridge_events.h"
#include "bridge/core/exchange_log.h"
#include "bridge/core/frame_sum16.h"
#include "bridge/core/station_config.h"
#include "bridge/core/station_ports.h"
#include "bridge/core/timer_queue.h"
#include "bridge/core/upload_assembler.h"
#include "platform/winmsg.h"

namespace bridge {

inline constexpr std::string_view kNotConnected = "基站未连接";

struct StationSlot {
  std::string port_name;               // settings tab: port box
  std::string station_id;              // settings tab: station-id box
  std::string channel;                 // settings tab: channel box
  std::vector<std::string> terminals;  // settings tab: terminal list (three-digit texts)
  std::string status;  // "" before the first load, "基站未连接", or the channel the station reported
  std::size_t round_robin = 0;
};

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

class Bridge {
 public:
  static constexpr std::size_t kMaxReceiveBuffer = 4096;
  static constexpr int kMaxMonitorLines = 200;
  // The one back-office slot the bridge exchanges on (T1/R1).
  static constexpr int kSlot = 1;

  Bridge(std::filesystem::path program_folder, TimerQueue& timers, StationPorts& ports, BridgeEvents& events);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Start-up after the window exists: files, port lists, stations. False when the exchange folder is missing
  // (the stations are then not started).
  bool Start();
  const std::filesystem::path& exchange_folder() const { return exchange_; }

  // --- back office -------------------------------------------------------------------------------------
  void SetBackOffice(platform::Hwnd handle) { back_office_ = handle; }
  platform::Hwnd back_office() const { return back_office_; }
  enum class WindowAction { kNone, kShow, kClose };
  WindowAction OnBackOffice(std::int64_t lparam);
  // A close request: waits while the back office's window exists (500 ms, at most 10 times), then tells
  // `decide` whether the program may end; when it may, the ports are closed and polling stopped.
  void RequestClose(std::function<void(bool)> decide);

  // --- link --------------------------------------------------------------------------------------------
  // A chunk received on port 1..5.
  void OnReceive(int port, std::span<const std::uint8_t> bytes);
  void StartPolling();
  void StopPolling();
  void ClosePort(int port) { ports_.Close(port); }
  bool polling() const { return com_timer_.running(); }

  // --- pages -------------------------------------------------------------------------------------------
  void ShowMonitorPage();
  void ShowDownloadPage();
  void ShowSettingsPage();
  bool ButtonEnabled(Button button) const { return buttons_[static_cast<std::size_t>(button)]; }

  // --- settings page (tab 1..4) -------------------------------------------------------------------------
  StationSlot& slot(int n) { return slots_[static_cast<std::size_t>(n - 1)]; }
  const StationSlot& slot(int n) const { return slots_[static_cast<std::size_t>(n - 1)]; }
  // Station-id box edits: an emptied box takes its tab's default.
  void SetStationIdBox(int tab, const std::string& text);
  // Adds the terminal text (a message explains a refusal). The terminal box is emptied after kAdded and
  // kRefused, but kept while the tab's port, station id or channel is missing.
  enum class AddResult { kAdded, kRefused, kTabIncomplete };
  AddResult AddTerminal(int tab, const std::string& text);
  void DeleteTerminal(int tab, int index);
  void ClearTerminals(int tab);
  void Save();
  void Refresh(std::function<void()> done = {});
  void SettingsExit();
  void SetChannel(int tab);
  const std::vector<std::string>& port_names() const { return port_names_; }

  // --- download page -----------------------------------------------------------------------------------
  void StartDownload(const std::vector<CheckedTerminal>& checked, const std::vector<TableType>& tables);
  void DownloadExit();
  const std::vector<DownloadRow>& rows() const { return rows_; }
  const std::string& download_status() const { return download_status_; }
  const std::string& countdown() const { return countdown_; }
  bool countdown_visible() const { return countdown_visible_; }
  const std::string& block_line() const { return block_line_; }
  bool block_line_visible() const { return block_line_visible_; }

  void MessageClosed(MessageKind kind);

  // For tests and the status label.
  bool poll_pending() const { return poll_pending_; }
  bool request_written() const { return request_written_; }
  bool reply_taken() const { return reply_taken_; }
  const std::vector<int>& rotation() const { return rotation_; }
  std::size_t receive_buffer_size() const { return buffer_.size(); }
  int monitor_lines() const { return monitor_lines_; }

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

  void CloseAttempt(int waits, std::function<void(bool)> decide);

  // link (algorithms of the frame link)
  void LoadStations(std::function<void()> done);
  void LoadStationStep(std::size_t k, std::shared_ptr<LoadedConfig> config, std::uint64_t generation,
                       std::function<void()> done);
  void QueryStation(int slot, std::function<void()> then);
  void SetStationChannel(int channel, int slot);
  void ComTimerTimer();
  void PollStation(int slot);
  void Dispatch(int port);
  void HandleUploadPacket(int port);
  void HandleBlockAcks();
  void Timer7Timer();
  void SendFrame(const Bytes& frame, int port);
  int PortOfConfiguredStation(std::uint8_t station) const;
  void Monitor(const std::string& utf8);
  void SetButtons(std::initializer_list<Button> which, bool enabled);
  void StopReplyResending();

  // request and reply bridge
  void RequestToT1(const UploadRecord& record);
  bool IsTerminalRegistered(const std::string& station, const std::string& terminal) const;
  void ProcessReplyFile();
  void AwaitReplyFile(std::uint64_t generation);
  void ReadReplyFile();
  void SendReplyFrame(int op_index, const std::string& text);
  void ResendReplyFrame();
  void Timer3Timer();
  void Timer4Timer();

  // download
  void PrepareDownload(const std::vector<CheckedTerminal>& checked, const std::vector<TableType>& tables);
  void AnnounceDownload();
  void Timer5Timer();
  void Timer8Timer();
  bool AllTerminalsAcked(int s) const;
  void SendNextBlock();
  void SendBlock(int type);
  void SetDownloadStatus(const std::string& text);

  std::filesystem::path program_folder_;
  std::filesystem::path exchange_;
  TimerQueue& timers_;
  StationPorts& ports_;
  BridgeEvents& events_;
  ExchangeLog exchange_log_;
  platform::Hwnd back_office_ = 0;
  bool close_allowed_ = false;

  std::array<StationSlot, kStationSlots> slots_;
  std::array<int, kStationSlots> configured_ids_{-1, -1, -1, -1};
  std::vector<std::string> registered_;  // DCJ.txt lines as last loaded
  std::vector<std::string> port_names_;
  std::vector<int> rotation_;
  std::size_t rotation_index_ = 1;
  std::uint64_t load_generation_ = 0;
  std::array<bool, 7> buttons_{true, true, true, false, true, true, true};
  int monitor_lines_ = 0;
  bool channel_answer_ = false;
  bool registration_box_open_ = false;

  Bytes buffer_;
  std::uint8_t current_station_ = 0;
  std::uint8_t current_terminal_ = 0;
  bool poll_pending_ = false;
  bool ack_is_ok_ = false;
  std::uint8_t total_ = 1;
  std::uint8_t seq_ = 1;
  int ack_repeat_count_ = 0;
  UploadAssembler assembler_;
  bool request_written_ = false;
  bool reply_taken_ = false;
  std::optional<UploadRecord> upload_;
  Bytes reply_frame_;
  int reply_interval_ms_ = 0;
  int reply_elapsed_ms_ = 0;
  std::uint64_t reply_generation_ = 0;
  bool reply_wait_active_ = false;
  std::uint64_t reply_wait_generation_ = 0;

  bool download_active_ = false;
  bool download_stopped_ = true;
  std::vector<DownloadRow> rows_;
  std::array<StationDownload, kStationSlots> downloads_;
  std::array<std::string, kTableTypes + 1> images_;
  std::array<std::array<bool, kStationSlots>, kTableTypes + 1> to_send_{};
  int tables_ = 0;
  int first_type_ = 0;
  int current_slot_ = 1;
  int blocks_since_check_ = 0;
  bool take_snapshot_ = false;
  int countdown_value_ = 22;
  std::string download_status_ = "请选择手持和文件! ! !";
  std::string countdown_ = "22";
  bool countdown_visible_ = false;
  std::string block_line_;
  bool block_line_visible_ = false;

  Timer com_timer_;
  Timer timer3_;
  Timer timer4_;
  Timer timer5_;
  Timer timer6_;
  Timer timer7_;
  Timer timer8_;
};

}  // namespace bridge
