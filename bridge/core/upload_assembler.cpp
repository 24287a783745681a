/*
 * Builds one request from packets arriving in any order, then cuts it to its declared length and
 * splits it into fields. Once every packet is in, further ones are turned away until Reset, even
 * after a bad length.
 */
#include "bridge/core/upload_assembler.h"

#include <algorithm>

namespace bridge {

void UploadAssembler::Reset() {
  header_.clear();
  data_.clear();
  present_.clear();
  complete_ = false;
  assembly_.clear();
  record_ = {};
}

UploadAssembler::Outcome UploadAssembler::Add(std::span<const std::uint8_t> packet) {
  if (complete_) return Outcome::kAfterComplete;
  if (packet.size() != kUploadPacketBytes) return Outcome::kPartial;
  const std::size_t total = packet[3];
  const std::size_t seq = packet[4];
  // This also refuses a total of 0, so data_ holds at least one packet's bytes when the fields are
  // read.
  if (seq == 0 || seq > total) return Outcome::kPartial;
  if (present_.size() < total) {
    present_.resize(total, false);
    data_.resize(total * kUploadDataBytes, 0);
  }
  if (seq == 1) header_.assign(packet.begin(), packet.begin() + 7);
  std::copy(packet.begin() + 7, packet.begin() + 7 + kUploadDataBytes,
            data_.begin() + static_cast<std::ptrdiff_t>((seq - 1) * kUploadDataBytes));
  present_[seq - 1] = true;
  if (header_.empty() || !std::all_of(present_.begin(), present_.begin() + static_cast<std::ptrdiff_t>(total),
                                      [](bool p) { return p; })) {
    return Outcome::kPartial;
  }
  complete_ = true;
  const std::size_t message_bytes = total * kUploadDataBytes;
  // The length is big-endian: bytes 01 02 give 258.
  const std::size_t length = (std::size_t{data_[0]} << 8) | data_[1];
  assembly_ = header_;
  assembly_.insert(assembly_.end(), data_.begin(),
                   data_.begin() + static_cast<std::ptrdiff_t>(message_bytes));
  if (length < 9) return Outcome::kBadLength;
  // Seven header bytes precede the message. A length of 20 keeps 31 bytes, so the text is bytes 16
  // to 26, 11 in all; a length of 9 gives empty text.
  assembly_.resize(std::min(assembly_.size(), length + 11));
  record_.op_index = static_cast<int>(data_[8]) - 0x4C;
  record_.station = header_[1];
  record_.terminal = header_[2];
  // The text runs from message byte 9 up to four bytes before the end of what was kept.
  const std::size_t text_end = assembly_.size() - 4;
  if (text_end > 16)
    record_.text.assign(assembly_.begin() + 16, assembly_.begin() + static_cast<std::ptrdiff_t>(text_end));
  std::copy(data_.begin() + 2, data_.begin() + 8, record_.stamp.bytes);
  record_.stamp_hex = StrToHexText(std::span<const std::uint8_t>(record_.stamp.bytes, 6));
  return Outcome::kComplete;
}

}  // namespace bridge
