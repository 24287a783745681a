// The frames of the serial link to the base stations: the 16-bit sum that closes them, hex text (how frames
// are logged and compared), and a builder for every frame the bridge sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

using Bytes = std::vector<std::uint8_t>;

// The sum of the bytes modulo 65536.
std::uint16_t FrameSum16(std::span<const std::uint8_t> bytes);
// Appends the sum of everything before it, high byte first.
void AppendSum16(Bytes& frame);
// The last two bytes equal the sum of the bytes before them.
bool HasValidSum16(std::span<const std::uint8_t> frame);

// Two upper-case hex digits a byte.
std::string StrToHexText(std::span<const std::uint8_t> bytes);
// The bytes a hex text spells; nullopt for an odd length or a non-hex digit.
std::optional<Bytes> HexTextToStr(std::string_view hex);
// Two hex digits -> 0..255; nullopt otherwise.
std::optional<int> HexByteToInt(std::string_view two_digits);
// FrameSum16 of the bytes the text spells, as 4 upper-case hex digits ("" for a text that is not hex).
std::string FrameChecksum(std::string_view hex);

// Frame heads.
inline constexpr std::uint8_t kUploadHead = 0x01;
inline constexpr std::uint8_t kAckHead = 0x02;
inline constexpr std::uint8_t kReplyHead = 0x03;
inline constexpr std::uint8_t kReplyTakenHead = 0x04;
inline constexpr std::uint8_t kDownloadHead = 0x0A;
inline constexpr std::uint8_t kAttentionHead = 0xA5;
inline constexpr std::size_t kUploadPacketBytes = 57;
inline constexpr std::size_t kUploadDataBytes = 48;
inline constexpr std::size_t kReplyTakenBytes = 9;
inline constexpr std::size_t kBlockAckBytes = 5;
inline constexpr std::size_t kStationAnswerBytes = 6;
inline constexpr std::size_t kBlockDataBytes = 128;

Bytes StationQueryFrame();                                     // AA 40 00 00 BB
Bytes ChannelSetFrame(int channel);                            // AA 49 FF (channel-1) BB
Bytes PollFrame(std::uint8_t station, std::uint8_t terminal);  // AA st tt ck
Bytes AckFrame(std::uint8_t station, std::uint8_t terminal, std::uint8_t total, std::uint8_t seq, bool ok);
// 0A st type n t1..tn ck
Bytes AnnounceFrame(std::uint8_t station, std::uint8_t type, std::span<const std::uint8_t> terminals);
// 0A st 00 tables type last16 index16 d[128] ck; a short block is filled with FF.
Bytes BlockFrame(std::uint8_t station, std::uint8_t tables, std::uint8_t type, std::uint16_t last_index,
                 std::uint16_t index, std::span<const std::uint8_t> data);

// AA 4F xx ch yy BB: the channel it reports (ch + 1).
std::optional<int> StationAnswerChannel(std::span<const std::uint8_t> bytes);

// The 6-byte BCD time stamp: seconds, minutes, hours, day, month, two-digit year.
struct TimeStamp6 {
  std::uint8_t bytes[6] = {};
};
TimeStamp6 BcdTimeStamp(int second, int minute, int hour, int day, int month, int year);
TimeStamp6 BcdTimeStampNow();  // the computer's local time

struct ReplyFrameInput {
  std::uint8_t station = 0;
  std::uint8_t terminal = 0;
  TimeStamp6 upload_stamp;  // echoed
  int op_index = 0;
  std::string text;                 // GBK bytes
  const TimeStamp6* now = nullptr;  // only for op 0: the computer's time, not counted in L
};
// 03 st tt 55 55 55 00 L16 stamp6 op [now6] text AA BB pad ck1 ck2; a text of 221..249 bytes is padded
// with blanks to 250 (L = 259), otherwise L = text + 9.
Bytes ReplyFrame(const ReplyFrameInput& input);

}  // namespace bridge
