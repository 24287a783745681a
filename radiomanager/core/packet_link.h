// The packet link between the radio terminals and the back office. Per base station a packet dispatcher
// (power-on answers, requests, page requests) and a reply sender (page file and first page); one
// notification thread that drives each slot's exchange cycle: it writes each request file just before it
// announces it with BO_SLOT n, one request outstanding per slot until the back office's BO_SLOT n or 45 s,
// other slots going on meanwhile, and hands each reply the cycle read to the slot's reply sender.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/winmsg.h"
#include "radiomanager/core/config_tables.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/packet_note_queue.h"
#include "radiomanager/core/short_message_queue.h"
#include "radiomanager/core/station_slot.h"
#include "shared/exchange_cycle.h"

namespace radiomanager {

namespace fs = std::filesystem;

inline constexpr auto kPowerOnPause = std::chrono::milliseconds(30);
inline constexpr auto kThreadStartPause = std::chrono::milliseconds(200);
inline constexpr int kPowerOnKind = -1;
inline constexpr int kLoginKind = 1;
inline constexpr int kOrderKind = 8;
inline constexpr int kUnawaitedKind = 21;
inline constexpr int kShortMessageKind = 30;

struct PacketLinkContext {
  fs::path exchange_folder;
  DeviceSdk* sdk = nullptr;
  TerminalTable* terminals = nullptr;
  ShortMessageQueue* messages = nullptr;
  platform::Clock* clock = nullptr;
  // The back office's window, which BO_SLOT n goes to (0: none known: the request is written only).
  std::function<platform::Hwnd()> back_office;
  std::function<void(int row)> row_changed;  // a terminal-list row to redraw
  std::function<std::string()> restaurant_name;
  std::function<int()> dish_num_align;
  std::function<int()> dev_id_setting;
  std::function<std::tm()> local_time;
  // Packets of the download and link-test protocols (W, Y, [, ], 0x91); may be empty.
  std::function<void(const Packet&)> other_packet;
  // A dropped packet, note or reply, a request that did not reach the back office, a reply cut to what a
  // terminal can page: for the operator (UTF-8 text); may be empty. Called with none of the link's locks
  // held, so it may write a log.
  std::function<void(const std::string&)> notice;
  // A request of slot `base_id` was written and announced (its file's text); for tests, may be empty.
  std::function<void(int base_id, const std::string& request)> request_written;
};

class PacketLink {
 public:
  PacketLink(PacketLinkContext context, const std::vector<std::uint8_t>& station_ids);
  ~PacketLink();  // Stop()
  PacketLink(const PacketLink&) = delete;
  PacketLink& operator=(const PacketLink&) = delete;

  // Starts each slot's dispatcher and reply sender, `pause` apart, then the notification thread.
  void Start(std::chrono::milliseconds pause = kThreadStartPause);
  // Wakes every thread and joins it.
  void Stop();

  // A packet from the library (any thread). False when it is dropped: no slot for its station, too short,
  // or the slot's queue is full.
  bool OnPacket(Packet packet);
  // BO_SLOT n from the back office (any thread: the message-receive thread hands it over directly).
  void OnReplyReady(int base_id);

  std::vector<std::uint8_t> StationIds() const;
  // For tests: notes waiting, and whether a slot has a request outstanding.
  std::size_t QueuedNotes() const;
  bool Outstanding(int base_id) const;
  // For tests: packets the dispatchers have handled, and whether everything handed in so far is done
  // (no packet, note, notice or reply left to handle).
  std::size_t HandledPackets() const { return handled_packets_.load(); }
  bool Idle() const;

 private:
  StationSlot* Find(int base_id) const;
  void DispatchLoop(StationSlot& slot);
  void ReplyLoop(StationSlot& slot);
  void NotifyLoop();
  bool DriveExchanges();
  bool AdvanceExchange(StationSlot& slot);
  void SendNote(StationSlot& slot, Note note);
  void SetOutstanding(StationSlot& slot);
  void PageReply(StationSlot& slot, shared::ExchangeResult result);
  void Wake();
  void Handle(StationSlot& slot, const Packet& packet);
  void AnswerPowerOn(StationSlot& slot, const Packet& packet);
  void HandleRequestPacket(StationSlot& slot, const Packet& packet);
  void Enqueue(Note note);
  void SendReply(StationSlot& slot, const ReplyJob& job);
  void Notice(const std::string& text) const;

  PacketLinkContext context_;
  platform::Clock& clock_;
  std::vector<std::unique_ptr<StationSlot>> slots_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex notify_mutex_;  // the note queue and every slot's exchange state
  std::condition_variable notify_changed_;
  std::uint64_t generation_ = 0;  // bumped on every change the notifier waits for
  PacketNoteQueue queue_;
  std::thread notifier_;
  bool notifier_waiting_ = false;  // the notifier sleeps, having seen `waited_generation_`
  std::uint64_t waited_generation_ = 0;
  bool started_ = false;
  std::atomic<std::size_t> handled_packets_{0};
};

// The request file's text of a new request packet 'T' (kind 8: the unpacked order; others: the
// terminal's text with its machine number shaped by `dev_id_setting`); nullopt when there is none.
std::optional<std::string> RequestText(std::span<const std::uint8_t> packet, int terminal, int dish_num_align,
                                       int dev_id_setting);

// The 28-byte power-on answer 'Q': local time, the centred restaurant name, 1.
std::vector<std::uint8_t> PowerOnAnswer(const std::tm& now, const std::string& name_field);

}  // namespace radiomanager
