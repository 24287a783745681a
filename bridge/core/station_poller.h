// The frame link to the base stations: the stations started from JZ.txt and DCJ.txt, one terminal polled
// per tick, the receive dispatcher that recognises attentions, reassembles and acknowledges uploads and
// books what else arrives, and the ack repetition while a terminal uploads.
//
// Nothing here blocks: every timer and pause is a continuation on the TimerQueue. What the link sees of an
// upload, a reply confirmation or a download acknowledgement goes to the LinkListener.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/bridge_events.h"
#include "bridge/core/frame_sum16.h"
#include "bridge/core/link_listener.h"
#include "bridge/core/monitor_log.h"
#include "bridge/core/station_config.h"
#include "bridge/core/station_ports.h"
#include "bridge/core/timer_queue.h"
#include "bridge/core/upload_assembler.h"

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

class StationPoller {
 public:
  static constexpr std::size_t kMaxReceiveBuffer = 4096;

  StationPoller(std::filesystem::path exchange_folder, TimerQueue& timers, StationPorts& ports,
                BridgeEvents& events, MonitorLog& monitor, LinkListener& listener);
  StationPoller(const StationPoller&) = delete;
  StationPoller& operator=(const StationPoller&) = delete;

  // The link's state at start: nothing pending, no rotation, no current terminal.
  void Reset();
  // Reads both files and starts every configured station, one after the other; `done` after the last.
  void LoadStations(std::function<void()> done);
  // The refresh: every port closed, the rotation emptied, the stations started again from the files.
  void Restart(std::function<void()> done);

  // A chunk received on station port 1..4.
  void OnReceive(int port, std::span<const std::uint8_t> bytes);

  void StartPolling();
  void StopPolling();
  bool polling() const { return poll_timer_.running(); }
  void ClearPollPending() { poll_pending_ = false; }
  void ClearReceiveBuffer() { buffer_.clear(); }
  void StopAckRepeat() { ack_repeat_timer_.Stop(); }
  // A download owns the stations until Release: polling is off and nothing starts it meanwhile.
  void Hold();
  void Release() { held_ = false; }

  // Writes `frame` on port 1..5; a station slot that was never started sends nothing.
  void SendFrame(std::span<const std::uint8_t> frame, int port);
  // The first slot whose station-id box, trimmed, is `station_id`; 0 when none is.
  int SlotOfStationBox(std::string_view station_id) const;

  StationSlot& slot(int n) { return slots_[static_cast<std::size_t>(n - 1)]; }
  const StationSlot& slot(int n) const { return slots_[static_cast<std::size_t>(n - 1)]; }
  // The DCJ.txt lines as last loaded.
  const std::vector<std::string>& registered() const { return registered_; }
  const std::vector<int>& rotation() const { return rotation_; }
  bool poll_pending() const { return poll_pending_; }
  std::size_t receive_buffer_size() const { return buffer_.size(); }

 private:
  void LoadStationStep(std::size_t k, std::shared_ptr<LoadedConfig> config, std::uint64_t generation,
                       std::function<void()> done);
  void QueryStation(int slot, std::function<void()> then);
  void SetStationChannel(int channel, int slot);
  void ComTimerTimer();
  void PollStation(int slot);
  void Dispatch(int port);
  void HandleUploadPacket(int port);
  void Timer7Timer();
  int PortOfConfiguredStation(std::uint8_t station) const;

  std::filesystem::path exchange_;
  TimerQueue& timers_;
  StationPorts& ports_;
  BridgeEvents& events_;
  MonitorLog& monitor_;
  LinkListener& listener_;

  std::array<StationSlot, kStationSlots> slots_;
  std::array<int, kStationSlots> configured_ids_{-1, -1, -1, -1};
  std::vector<std::string> registered_;
  std::vector<int> rotation_;
  std::size_t rotation_index_ = 1;
  std::uint64_t load_generation_ = 0;
  bool held_ = false;

  Bytes buffer_;
  std::uint8_t current_station_ = 0;
  std::uint8_t current_terminal_ = 0;
  bool poll_pending_ = false;
  bool ack_is_ok_ = false;
  std::uint8_t total_ = 1;
  std::uint8_t seq_ = 1;
  int ack_repeat_count_ = 0;
  UploadAssembler assembler_;

  Timer poll_timer_;
  Timer ack_repeat_timer_;
};

}  // namespace bridge
