// StationSlot: one base station's share of the packet link. Packets that arrive wait in a bounded queue
// for the slot's dispatcher; the slot's exchange with the back office has at most one request
// outstanding; replies wait for the slot's reply sender.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/packet_note_queue.h"
#include "shared/exchange_cycle.h"

namespace radiomanager {

// A reply and what the reply sender needs of the request it belongs to.
struct ReplyJob {
  std::uint8_t terminal = 0;
  int kind = -1;
  bool power_on = false;
  std::string reply;  // R<n>.TXT as the exchange read it
  bool cut = false;   // it was over the read limit and was cut
};

struct StationSlot {
  static constexpr std::size_t kMaxQueuedPackets = 256;
  static constexpr std::size_t kMaxQueuedReplies = 64;

  StationSlot(std::uint8_t id, const std::filesystem::path& exchange_folder, platform::Clock& clock)
      : base_id(id),
        exchange(exchange_folder, shared::ProgramRules(shared::ExchangeProgram::kRadioManager, id), &clock) {}

  const std::uint8_t base_id;

  // Arrivals and replies, under `mutex`.
  std::mutex mutex;
  std::condition_variable packet_arrived;
  std::condition_variable reply_ready;
  std::deque<Packet> packets;
  std::deque<ReplyJob> replies;
  bool dispatching = false;  // the dispatcher handles a packet it took
  bool replying = false;     // the reply sender handles a reply it took

  // The exchange on slot base_id, driven by the link's notification thread; the back office's notice
  // reaches it from the message-receive thread.
  shared::ExchangeCycle exchange;
  bool outstanding = false;     // a request waits for its reply (under the link's notify lock)
  std::optional<Note> current;  // the note notified last: a late reply goes to its terminal (notifier)

  std::thread dispatcher;
  std::thread reply_sender;
};

}  // namespace radiomanager
