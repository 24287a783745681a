// StationSlot: one base station's share of the packet link. Packets that arrive wait in a bounded queue
// for the slot's dispatcher; the slot's exchange with the back office has at most one request
// outstanding; replies wait for the slot's reply sender.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/packet_note_queue.h"

namespace radiomanager {

// What the reply sender needs of the request a reply belongs to.
struct ReplyJob {
  std::uint8_t terminal = 0;
  int kind = -1;
  bool power_on = false;
};

struct StationSlot {
  static constexpr std::size_t kMaxQueuedPackets = 256;
  static constexpr std::size_t kMaxQueuedReplies = 64;

  explicit StationSlot(std::uint8_t id) : base_id(id) {}

  const std::uint8_t base_id;

  // Arrivals and replies, under `mutex`.
  std::mutex mutex;
  std::condition_variable packet_arrived;
  std::condition_variable reply_ready;
  std::deque<Packet> packets;
  std::deque<ReplyJob> replies;

  // The exchange, under the link's notify lock.
  bool outstanding = false;
  platform::Clock::TimePoint deadline{};
  std::optional<Note> current;  // the note notified last: a late reply goes to its terminal

  std::thread dispatcher;
  std::thread reply_sender;
};

}  // namespace radiomanager
