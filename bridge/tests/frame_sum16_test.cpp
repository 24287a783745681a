/*
 * Pins the exact bytes of the frames exchanged with a base station and its terminals, by comparing
 * whole frames with literal hex text. The hex conversion and the 16-bit byte sum are tested first,
 * because the later tests compare through them. Poll, ack, announce and block frames end in one
 * sum, high byte first, while a reply carries two: one over its text and end mark, one over the
 * frame so far.
 */
#include "bridge/core/frame_sum16.h"

#include <gtest/gtest.h>

#include "shared/gbk.h"

namespace bridge {
namespace {

std::string Hex(const Bytes& bytes) {
  return StrToHexText(bytes);
}

TEST(FrameSum16Test, HexTextRoundTripAndRefusals) {
  EXPECT_EQ(StrToHexText(Bytes{0x00, 0xAB, 0xFF}), "00ABFF");
  EXPECT_EQ(*HexTextToStr("00abFF"), (Bytes{0x00, 0xAB, 0xFF}));
  EXPECT_FALSE(HexTextToStr("ABC"));
  EXPECT_FALSE(HexTextToStr("GG"));
  EXPECT_EQ(HexByteToInt("7f"), 127);
  EXPECT_FALSE(HexByteToInt("7"));
  // The sum runs over byte values, not characters: 0xAA + 0x01 + 0x05 = 0xB0, given as four hex
  // digits.
  EXPECT_EQ(FrameChecksum("AA0105"), "00B0");
  EXPECT_EQ(FrameChecksum(std::string(600, 'F')), "2AD4");  // 76500 modulo 65536
}

TEST(FrameSum16Test, LinkFramesWorkedExamples) {
  EXPECT_EQ(Hex(StationQueryFrame()), "AA400000BB");
  // Channels count from 0 on the wire: 5 goes out as 04, and 3F (63) in an answer below reads back
  // as 64.
  EXPECT_EQ(Hex(ChannelSetFrame(5)), "AA49FF04BB");
  EXPECT_EQ(Hex(PollFrame(0x01, 0x05)), "AA010500B0");
  EXPECT_EQ(Hex(AckFrame(0x01, 0x05, 1, 1, false)), "02010501014E4F00A7");
  EXPECT_EQ(Hex(AckFrame(0x01, 0x05, 3, 2, true)), "02010503024F4B00A7");
  const Bytes terminals{0x05, 0x07};
  EXPECT_EQ(Hex(AnnounceFrame(0x01, 5, terminals)), "0A0105020507001E");
  EXPECT_EQ(StationAnswerChannel(Bytes{0xAA, 0x4F, 0x00, 0x00, 0x00, 0xBB}), 1);
  EXPECT_EQ(StationAnswerChannel(Bytes{0xAA, 0x4F, 0x12, 0x3F, 0x34, 0xBB}), 64);
  // An answer must have all six bytes and end in BB, otherwise there is no channel at all.
  EXPECT_FALSE(StationAnswerChannel(Bytes{0xAA, 0x4F, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(StationAnswerChannel(Bytes{0xAA, 0x4F, 0x00, 0x00, 0x00, 0xBC}));
}

TEST(FrameSum16Test, BlockFrameFillsShortBlockWithFF) {
  const Bytes data{0x41, 0x42};
  const Bytes frame = BlockFrame(0x01, 2, 5, 24, 3, data);
  // 9 header bytes, 128 data bytes and 2 sum bytes, however short the data is.
  ASSERT_EQ(frame.size(), 139u);
  EXPECT_EQ(Hex(Bytes(frame.begin(), frame.begin() + 11)),
            "0A010002050018000341"
            "42");
  EXPECT_EQ(frame[11], 0xFF);
  EXPECT_EQ(frame[136], 0xFF);
  EXPECT_TRUE(HasValidSum16(frame));
}

// A text length with the blanks and the length field L it must lead to.
struct PadCase {
  std::size_t text;
  std::size_t pad;
  unsigned length;
};

TEST(FrameSum16Test, ReplyFramePaddingAndLength) {
  // Texts of 221 to 249 bytes are filled up to 250: 221 + 29 blanks + 9 = 259. The 9 are six stamp
  // bytes, the op byte and AA BB. The blanks follow AA BB, yet L counts them.
  for (const PadCase c :
       {PadCase{220, 0, 229}, PadCase{221, 29, 259}, PadCase{249, 1, 259}, PadCase{250, 0, 259}}) {
    ReplyFrameInput input;
    input.station = 1;
    input.terminal = 5;
    input.op_index = 11;
    input.text = std::string(c.text, 'x');
    const Bytes frame = ReplyFrame(input);
    SCOPED_TRACE(c.text);
    EXPECT_EQ((frame[7] << 8) | frame[8], static_cast<int>(c.length));
    EXPECT_EQ(frame.size(), 7 + 2 + 6 + 1 + c.text + 2 + c.pad + 4);
    EXPECT_EQ(frame[16 + c.text], 0xAA);
    EXPECT_EQ(frame[17 + c.text], 0xBB);
    if (c.pad > 0) {
      EXPECT_EQ(frame[18 + c.text], 0x20);
    }
    EXPECT_TRUE(HasValidSum16(frame));
  }
}

TEST(FrameSum16Test, CannedReplyWorkedExampleAndLoginTime) {
  ReplyFrameInput input;
  input.station = 0x01;
  input.terminal = 0x05;
  input.upload_stamp = BcdTimeStamp(9, 5, 12, 17, 12, 26);
  input.op_index = 1;
  input.text = "OK";
  EXPECT_EQ(Hex(ReplyFrame(input)),
            "0301055555550000"
            "0B"            // L = 2 + 9
            "090512171226"  // the upload's stamp, echoed
            "4D"            // op 1 + 0x4C
            "4F4B"
            "AABB"
            "01FF"    // ck1 over text + AA BB
            "04CE");  // ck2 over everything before
  const TimeStamp6 now = BcdTimeStamp(1, 2, 3, 4, 5, 6);
  input.op_index = 0;
  const std::size_t without_time = ReplyFrame(input).size();
  // A time that is set goes between the op byte and the text, at offsets 16 to 21.
  input.now = &now;
  const Bytes login = ReplyFrame(input);
  EXPECT_EQ(login.size(), without_time + 6);  // six time bytes more, not counted in L
  EXPECT_EQ(login[8], 11);
  EXPECT_EQ(Hex(Bytes(login.begin() + 16, login.begin() + 22)), "010203040506");
}

// A bill in GBK: the byte sums pass 0x7FFF, so both checksums need all sixteen bits.
TEST(FrameSum16Test, GbkReplySumsUseAllSixteenBits) {
  std::string d6;
  for (int i = 0; i < 200; ++i) d6 += "D6";
  EXPECT_EQ(FrameChecksum(d6), "A730");  // 200 x 0xD6 = 42800
  ReplyFrameInput input;
  input.station = 0x01;
  input.terminal = 0x05;
  input.upload_stamp = BcdTimeStamp(9, 5, 12, 17, 12, 26);
  input.op_index = 11;
  input.text = shared::Utf8ToGbk(
      "鱼香肉丝2份宫保鸡丁1份水煮鱼1份米饭4碗酸辣汤1份红烧狮子头2份清蒸鲈鱼1条干煸四季豆1份麻婆豆腐1份"
      "回锅肉1份东坡肘子1份糖醋里脊1份蒜蓉西兰花1份啤酒6瓶合计壹佰玖拾元整已下单请稍候");
  // 174 bytes is below the padded range, so the frame ends directly in AA BB and the two sums.
  ASSERT_EQ(input.text.size(), 174u);
  const Bytes frame = ReplyFrame(input);
  EXPECT_EQ(Hex(Bytes(frame.end() - 6, frame.end())),
            "AABB"
            "8219"    // ck1: text + AA BB sum to 0x8219
            "8539");  // ck2: the whole frame before it, 0x8539
}

}  // namespace
}  // namespace bridge
