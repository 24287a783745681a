// Reassembly of a terminal's upload from its 57-byte packets: each packet's 48 data bytes go to their
// place by sequence number, so a repeated packet is not added twice and a request is handed on only when
// packet 1 and every packet up to the total have arrived.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bridge/core/frame_sum16.h"

namespace bridge {

// A complete request of a terminal.
struct UploadRecord {
  int op_index = 0;           // op byte - 76
  std::uint8_t station = 0;   // packet byte 1
  std::uint8_t terminal = 0;  // packet byte 2
  std::string text;           // GBK bytes as the terminal composed them
  TimeStamp6 stamp;
  std::string stamp_hex;  // the six stamp bytes as 12 hex digits
};

class UploadAssembler {
 public:
  enum class Outcome {
    kPartial,        // more packets are awaited
    kComplete,       // record() and assembly() hold the request
    kAfterComplete,  // the request was handed on already; the packet changes nothing
    kBadLength,      // complete, but its length field cannot describe a request
  };

  void Reset();
  // `packet` is a whole upload packet whose checksum was good.
  Outcome Add(std::span<const std::uint8_t> packet);

  const UploadRecord& record() const { return record_; }
  // Packet 1's bytes 0-6 followed by the message, cut to the length it declares.
  const Bytes& assembly() const { return assembly_; }

 private:
  Bytes header_;               // packet 1's bytes 0-6
  Bytes data_;                 // 48 bytes per sequence number
  std::vector<bool> present_;  // by sequence number - 1
  bool complete_ = false;
  UploadRecord record_;
  Bytes assembly_;
};

}  // namespace bridge
