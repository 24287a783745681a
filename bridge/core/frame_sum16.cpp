/*
 * Turns values into link frames and back without keeping any state; apart from the clock read in
 * BcdTimeStampNow, results depend on the arguments alone. The builders of summed frames lay the
 * bytes down in wire order and call AppendSum16 last, because the sum covers whatever is in the
 * vector at that moment. HasValidSum16 is the matching check on a received frame. The hex helpers
 * chain: FrameChecksum goes from text to bytes, to sum, and back to text.
 */
#include "bridge/core/frame_sum16.h"

#include <ctime>

#include "shared/local_time.h"

namespace bridge {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendU16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Packs two decimal digits into one byte, so 45 becomes 4 * 16 + 5 = 0x45. Only the last two
// digits are kept, and a negative remainder becomes 0.
std::uint8_t Bcd(int value) {
  value %= 100;
  if (value < 0) value = 0;
  return static_cast<std::uint8_t>((value / 10) * 16 + value % 10);
}

}  // namespace

std::uint16_t FrameSum16(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

void AppendSum16(Bytes& frame) {
  // The sum is taken as an argument, before AppendU16 grows the frame, so it does not count its
  // own bytes.
  AppendU16(frame, FrameSum16(frame));
}

bool HasValidSum16(std::span<const std::uint8_t> frame) {
  // Guards the subtraction below against wrapping. A frame of just two bytes passes only as 00 00,
  // the sum of nothing.
  if (frame.size() < 2) return false;
  const std::uint16_t sum = FrameSum16(frame.first(frame.size() - 2));
  return frame[frame.size() - 2] == (sum >> 8) && frame[frame.size() - 1] == (sum & 0xFF);
}

std::string StrToHexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::optional<Bytes> HexTextToStr(std::string_view hex) {
  // An empty text has even length and gives an empty vector, not nullopt, so FrameChecksum of ""
  // is "0000".
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto value = HexByteToInt(hex.substr(i, 2));
    if (!value) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*value));
  }
  return out;
}

std::optional<int> HexByteToInt(std::string_view two_digits) {
  if (two_digits.size() != 2) return std::nullopt;
  const int high = HexDigit(two_digits[0]);
  const int low = HexDigit(two_digits[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return high * 16 + low;
}

std::string FrameChecksum(std::string_view hex) {
  const auto bytes = HexTextToStr(hex);
  if (!bytes) return {};
  const std::uint16_t sum = FrameSum16(*bytes);
  const std::uint8_t pair[2] = {static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum & 0xFF)};
  return StrToHexText(pair);
}

Bytes StationQueryFrame() {
  return {0xAA, 0x40, 0x00, 0x00, 0xBB};
}

Bytes ChannelSetFrame(int channel) {
  // The wire counts channels from 0: channel 1 goes out as 00. StationAnswerChannel adds the 1
  // back.
  return {0xAA, 0x49, 0xFF, static_cast<std::uint8_t>((channel - 1) & 0xFF), 0xBB};
}

Bytes PollFrame(std::uint8_t station, std::uint8_t terminal) {
  Bytes frame{0xAA, station, terminal};
  AppendSum16(frame);
  return frame;
}

Bytes AckFrame(std::uint8_t station, std::uint8_t terminal, std::uint8_t total, std::uint8_t seq, bool ok) {
  Bytes frame{kAckHead, station, terminal, total, seq};
  // Both answers take two bytes, so the frame is 9 bytes long either way.
  if (ok) {
    frame.insert(frame.end(), {0x4F, 0x4B});
  } else {
    frame.insert(frame.end(), {0x4E, 0x4F});
  }
  AppendSum16(frame);
  return frame;
}

Bytes AnnounceFrame(std::uint8_t station, std::uint8_t type, std::span<const std::uint8_t> terminals) {
  Bytes frame{kDownloadHead, station, type, static_cast<std::uint8_t>(terminals.size() & 0xFF)};
  frame.insert(frame.end(), terminals.begin(), terminals.end());
  AppendSum16(frame);
  return frame;
}

Bytes BlockFrame(std::uint8_t station, std::uint8_t tables, std::uint8_t type, std::uint16_t last_index,
                 std::uint16_t index, std::span<const std::uint8_t> data) {
  Bytes frame{kDownloadHead, station, 0x00, tables, type};
  AppendU16(frame, last_index);
  AppendU16(frame, index);
  // Data beyond kBlockDataBytes is left out; a block never grows past its fixed size.
  const std::size_t take = data.size() < kBlockDataBytes ? data.size() : kBlockDataBytes;
  frame.insert(frame.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
  // The 9 is the five single bytes plus two 16-bit indexes. Filling comes before the sum, so the
  // FF bytes are counted in it: 40 data bytes get 88 of them, and each block frame is 139 bytes.
  frame.resize(9 + kBlockDataBytes, 0xFF);
  AppendSum16(frame);
  return frame;
}

std::optional<int> StationAnswerChannel(std::span<const std::uint8_t> bytes) {
  // The size is compared first, so the indexes after it stay in range.
  if (bytes.size() != kStationAnswerBytes || bytes[0] != 0xAA || bytes[1] != 0x4F || bytes[5] != 0xBB) {
    return std::nullopt;
  }
  return bytes[3] + 1;
}

TimeStamp6 BcdTimeStamp(int second, int minute, int hour, int day, int month, int year) {
  return TimeStamp6{{Bcd(second), Bcd(minute), Bcd(hour), Bcd(day), Bcd(month), Bcd(year)}};
}

TimeStamp6 BcdTimeStampNow() {
  const std::tm local = shared::LocalTime();
  // tm_mon runs from 0, and tm_year counts from 1900, so 124 gives 24.
  return BcdTimeStamp(local.tm_sec, local.tm_min, local.tm_hour, local.tm_mday, local.tm_mon + 1,
                      local.tm_year % 100);
}

Bytes ReplyFrame(const ReplyFrameInput& input) {
  const std::size_t n = input.text.size();
  std::size_t pad = 0;
  std::size_t length = n + 9;
  // Example: a text of 230 bytes gets 20 blanks and the length 250 + 9 = 259; texts of 220 and 250
  // bytes get none, with lengths 229 and 259.
  if (n > 220 && n < 250) {
    pad = 250 - n;
    length = 259;
  }
  Bytes frame{kReplyHead, input.station, input.terminal, 0x55, 0x55, 0x55, 0x00};
  AppendU16(frame, static_cast<unsigned>(length & 0xFFFF));
  frame.insert(frame.end(), std::begin(input.upload_stamp.bytes), std::end(input.upload_stamp.bytes));
  frame.push_back(static_cast<std::uint8_t>((input.op_index + 0x4C) & 0xFF));
  if (input.op_index == 0 && input.now) {
    frame.insert(frame.end(), std::begin(input.now->bytes), std::end(input.now->bytes));
  }
  // The body is built apart because the first sum covers just the text, AA BB and the padding. The
  // second sum covers the whole frame, the first sum included, so their order matters.
  Bytes body(input.text.begin(), input.text.end());
  body.push_back(0xAA);
  body.push_back(0xBB);
  body.insert(body.end(), pad, 0x20);
  frame.insert(frame.end(), body.begin(), body.end());
  AppendU16(frame, FrameSum16(body));
  AppendSum16(frame);
  return frame;
}

}  // namespace bridge
