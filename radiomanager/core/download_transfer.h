// DownloadTransfer: one menu download to the terminals of one base station. A control thread per run
// greets each chosen terminal (V/W), moves terminals listening on other stations' channels to the download
// station's channel, lets the sender broadcast the packed tables in numbered blocks (X) while terminals
// ask for blocks they missed (Y), and ends with each terminal's report (Z/[). The sender thread lives for
// the whole program. Every wait runs on the injectable clock; the page hears of the run through posted
// messages only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/radio_device.h"

namespace radiomanager {

namespace fs = std::filesystem;

// Messages from the run to the download page.
enum DownloadMessage : std::uint32_t {
  kDownloadFinished = 0x409,
  kDownloadProgress = 0x40A,  // wParam: table index
  kDownloadOnline = 0x40B,    // wParam: list row, lParam: found
  kDownloadResend = 0x40C,    // wParam: selected-terminal index
  kDownloadStopped = 0x40D,
  kDownloadSearched = 0x40E,
  kDownloadChannelReadFailed = 0x40F,  // wParam: station id
  kDownloadChannelSetFailed = 0x410,   // wParam: station id
  kDownloadSyncFailed = 0x411,
};

inline constexpr int kNoChannel = 255;
inline constexpr std::uint8_t kCmdChannelSwitch = 0x90;
inline constexpr std::uint8_t kChannelSwitchAnswer = 0x91;

// Waits and tries of the run.
inline constexpr auto kHandshakeWait = std::chrono::milliseconds(120);
inline constexpr int kHandshakeTries = 5;
inline constexpr int kStationCommandTries = 10;
inline constexpr int kChannelSwitchTries = 5;
inline constexpr auto kSendPause = std::chrono::milliseconds(1000);
inline constexpr auto kBlockWait = std::chrono::milliseconds(300);
inline constexpr auto kFirstDishBlockWait = std::chrono::milliseconds(5000);
inline constexpr auto kFirstBlockWait = std::chrono::milliseconds(1500);
inline constexpr int kLastBlockResends = 10;

// A table of the run: its code and packed file as the page chose them.
struct DownloadTable {
  int code = 0;
  fs::path packed;
  int records_per_block = 1;
};

struct SelectedTerminal {
  std::uint8_t id = 0;
  std::uint8_t station = 0;
  bool found = false;     // answered the start handshake
  bool result = false;    // reported success at the end
  int resends = 0;        // blocks it asked for again
  int row = -1;           // row in the page's result list
  bool switched = false;  // moved to the download channel
};

struct DownloadPlan {
  std::uint8_t station = 0;            // the download station
  int channel = kNoChannel;            // its channel, 0..7, or 255 when none was read
  std::vector<std::uint8_t> stations;  // every base station, in list order
  std::vector<DownloadTable> tables;
  std::vector<SelectedTerminal> terminals;
};

struct DownloadProgress {
  int table_index = 0;
  int table_count = 0;
  int block = 0;  // the last block sent, from 1
  int blocks = 0;
  fs::path packed;
};

// The packet of a start (V) or end (Z) handshake.
std::vector<std::uint8_t> DownloadHandshake(char letter, std::uint8_t terminal,
                                            const std::vector<int>& codes);

class DownloadTransfer {
 public:
  using Post = std::function<void(std::uint32_t message, std::int64_t wparam, std::int64_t lparam)>;

  DownloadTransfer(RadioDevice& device, platform::Clock& clock, Post post);
  ~DownloadTransfer();  // Shutdown()
  DownloadTransfer(const DownloadTransfer&) = delete;
  DownloadTransfer& operator=(const DownloadTransfer&) = delete;

  // Starts the sender thread (once, at program start).
  void Start();
  // Ends the run and the sender and joins them.
  void Shutdown();

  // Starts a run's control thread with `plan`. False while a run is going on.
  bool Run(DownloadPlan plan);
  // The stop flag: the run ends at its next packet.
  void Stop();
  bool Running() const;
  // Blocks until the current run's control thread has ended (tests, closing).
  void WaitRunEnded();

  // The chosen terminals as the run left them (for the page and for "继续下载").
  std::vector<SelectedTerminal> Terminals() const;
  DownloadProgress Progress() const;

  // W, Y, [ and 0x91 from the packet dispatchers.
  void OnPacket(const Packet& packet);

 private:
  struct LoadedTable {
    int code = 0;
    fs::path packed;
    int records_per_block = 1;
    int unit = 0;
    int records = 0;
    int blocks = 0;
    int progress = 0;  // the last block number sent
    std::string bytes;
  };
  enum class Awaited { kNone, kHandshake, kEnd, kSwitch, kBlockRequest };

  // What a handshake round sends, read under the lock: the terminals' ids in plan order, the table codes and
  // the station.
  struct HandshakeRound {
    std::vector<std::uint8_t> ids;
    std::vector<int> codes;
    std::uint8_t station = 0;
  };

  void ControlThread();
  void SendThread();
  HandshakeRound CurrentRound();
  bool Search();  // false when stopped
  enum class MoveResult { kDone, kStopped, kFailed };
  std::pair<std::uint32_t, std::int64_t> failure_{0, 0};  // the message of a failed move (control thread)
  MoveResult MoveChannels();
  void EndHandshake();
  void EndStopped();
  void Restore();
  void LoadTables();
  void Finish(std::optional<std::uint32_t> message, std::int64_t wparam = 0);
  std::optional<int> WaitAnswer(Awaited what, std::uint8_t terminal, platform::Clock::Duration timeout);
  void Arm(Awaited what, std::uint8_t terminal);
  bool Stopping() const { return stop_ || quit_; }
  // SendDownloadBlock: true when a usable Y answered; the next table and block are then in `table`, `block`.
  // `starting`: the table's first block as the sender moves on to the table (the long wait).
  bool SendDownloadBlock(std::size_t& table, int& block, bool starting);
  bool SendChannelSwitch(std::uint8_t terminal, int attempt);
  void PostMessage(std::uint32_t message, std::int64_t wparam = 0, std::int64_t lparam = 0);

  RadioDevice& device_;
  platform::Clock& clock_;
  Post post_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  DownloadPlan plan_;
  std::vector<LoadedTable> tables_;
  std::vector<int> codes_;
  std::size_t current_table_ = 0;
  // The one answer awaited: its kind, the terminal asked, and whether (and what) it answered.
  Awaited awaited_ = Awaited::kNone;
  std::uint8_t asked_ = 0;
  bool answered_ = false;
  int answer_value_ = 0;
  int request_block_ = 0;
  int request_code_ = 0;
  bool send_start_ = false;
  bool send_done_ = false;
  bool running_ = false;
  bool ended_ = true;  // the run's last message is out

  std::atomic<bool> stop_{false};
  std::atomic<bool> quit_{false};
  std::thread control_;
  std::thread sender_;
};

}  // namespace radiomanager
