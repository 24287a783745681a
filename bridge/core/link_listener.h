// What the station poller hands on from the link: the steps of a terminal's upload to the request and reply
// bridge, and the download's acknowledgements to the menu download. The bridge's owner wires it.
#pragma once

#include <cstdint>
#include <span>

#include "bridge/core/upload_assembler.h"

namespace bridge {

class LinkListener {
 public:
  virtual ~LinkListener() = default;
  // A poll tick: whatever exchange with a terminal was on the air is over.
  virtual void PollTick() = 0;
  // A terminal asked for attention: its upload begins.
  virtual void Attention() = 0;
  // A terminal's whole request arrived.
  virtual void UploadComplete(const UploadRecord& record) = 0;
  // The terminal confirmed the reply frame.
  virtual void ReplyTaken() = 0;
  // A station answered its query: no upload is awaited any more.
  virtual void StationAnswered() = 0;
  // The terminal went silent in the middle of its upload (the eleventh ack repetition).
  virtual void UploadAbandoned() = 0;
  // The download took the stations over: the exchange on the air stops.
  virtual void StationsTaken() = 0;
  // Bytes arrived from a station port.
  virtual void StationData() = 0;
  // Download block acknowledgements, 5 bytes a record.
  virtual void BlockAcks(std::span<const std::uint8_t> records) = 0;
};

}  // namespace bridge
