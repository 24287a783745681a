/*
 * Drives the whole bridge core over fake ports, with Run() moving time on and Receive() feeding in
 * bytes. The usual path is poll, attention from a terminal, an immediate "NO" ack, upload packets,
 * an "OK" ack, and then a request in T1.txt with a message to the back office. Polling stops while
 * a terminal is being served and resumes after a time-out, so tests with several uploads must let
 * that time pass first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/tests/bridge_fixture.h"
#include "shared/gbk.h"

namespace bridge {
namespace {

using ::testing::ElementsAre;
using LinkTest = BridgeFixture;

// "OK" as hex text, the form in which Sent() gives frames.
const std::string kOk = "4F4B";
const std::string kNo = "4E4F";

TEST_F(LinkTest, StartQueriesStationsAndPollsTerminalsInTurn) {
  StartOneStation();
  EXPECT_EQ(bridge_.poller().slot(1).status, "05");
  EXPECT_EQ(bridge_.poller().slot(1).channel, "05");
  EXPECT_THAT(bridge_.poller().rotation(), ElementsAre(1));
  EXPECT_THAT(bridge_.poller().slot(1).terminals, ElementsAre("005", "007"));
  Run(240);
  // One poll goes out about every 80 ms, so 240 ms is enough to see the rotation return to the
  // first terminal.
  const auto polls = ports_.Sent(1, "AA01");
  ASSERT_GE(polls.size(), 3u);
  EXPECT_EQ(polls[0], "AA010500B0");
  EXPECT_EQ(polls[1], "AA010700B2");
  EXPECT_EQ(polls[2], "AA010500B0");
  EXPECT_GE(events_.Count("005/dev/fake1"), 2);
  // DTR is left off after the start-up.
  EXPECT_EQ(ports_.dtr[1].back(), false);
  EXPECT_TRUE(ReadTxt("logfile.txt").has_value());
}

TEST_F(LinkTest, StationThatCannotOpenIsNeverPolled) {
  // Must come before Start(), which opens the ports.
  ports_.refuse.insert("/dev/fake1");
  WriteTxt("JZ.txt", "01 05 /dev/fake1\r\n");
  WriteTxt("DCJ.txt", "01 005\r\n");
  ASSERT_TRUE(bridge_.Start());
  Run(1000);
  EXPECT_EQ(events_.Count("/dev/fake1打开失败!"), 1);
  EXPECT_EQ(bridge_.poller().slot(1).status, "基站未连接");
  EXPECT_TRUE(ports_.Sent(1).empty());
}

TEST_F(LinkTest, SinglePacketUploadWritesRequestOnceAndAcksOnce) {
  StartOneStation();
  Attend(5);
  // The attention itself is answered with "NO" for packet 1 of 1, which gets the terminal to send.
  EXPECT_THAT(ports_.Sent(1, "02"), ElementsAre("02010501014E4F00A7"));  // the ack repetition at once
  const Bytes packet = UploadPackets(1, 5, 11, "A01")[0];
  // In two chunks of 40 and 17 bytes: processed once, after the second.
  Receive(1, Bytes(packet.begin(), packet.begin() + 40));
  EXPECT_EQ(ports_.Sent(1, "02").size(), 1u);
  Receive(1, Bytes(packet.begin() + 40, packet.end()));
  EXPECT_EQ(ports_.Sent(1, "02").back(), "0201050101" + kOk + "00A4");
  EXPECT_EQ(*ReadTxt("T1.txt"), "ZDCX 005\r\nA01     \r\n");
  // Counts only what was posted since the last call, which is why the check at the end of this
  // test expects 0.
  EXPECT_EQ(RequestsPosted(), 1);
  EXPECT_EQ(events_.Count("消息已经成功发出！！！"), 1);
  Run(1000);  // no ack repetition after a complete single packet
  EXPECT_EQ(ports_.Sent(1, "02").size(), 2u);
  // A repeat of the packet is acked "OK" again and writes no second request.
  Receive(1, packet);
  EXPECT_EQ(ports_.Sent(1, "02").back(), "0201050101" + kOk + "00A4");
  EXPECT_EQ(events_.Count("T1.TXT已经成功写入！！！"), 1);
  EXPECT_EQ(RequestsPosted(), 0);
}

TEST_F(LinkTest, ByteByByteUploadAndBadChecksum) {
  StartOneStation();
  Attend(5);
  Bytes packet = UploadPackets(1, 5, 11, "A01")[0];
  Bytes bad = packet;
  // The total is changed without a new sum, and the "NO" must repeat the total of 2 from the
  // damaged packet.
  bad[3] = 2;  // total 2, checksum now wrong
  bad[20] ^= 0xFF;
  Receive(1, bad);
  EXPECT_EQ(ports_.Sent(1, "02").back(), StrToHexText(AckFrame(1, 5, 2, 1, false)));
  EXPECT_FALSE(ReadTxt("T1.txt"));
  Run(300);  // the "NO" is repeated
  EXPECT_EQ(ports_.Sent(1, "02").back(), StrToHexText(AckFrame(1, 5, 2, 1, false)));
  // The good packet gets through even in single bytes, so no rest of the bad one stays in the way.
  for (std::uint8_t b : packet) Receive(1, Bytes{b});
  EXPECT_EQ(*ReadTxt("T1.txt"), "ZDCX 005\r\nA01     \r\n");
}

TEST_F(LinkTest, MultiPacketReassemblyByPlace) {
  StartOneStation();
  Attend(7);
  // 24 header bytes, the last of them the dish count 3, and three records of 28 bytes: 108 bytes
  // in three packets.
  const std::string text = "A001   F1F1REMARK123456" + std::string(1, '\x03') + std::string(28, 'D') +
                           std::string(28, 'E') + std::string(28, 'F');
  const auto packets = UploadPackets(1, 7, 7, text);
  ASSERT_EQ(packets.size(), 3u);
  Receive(1, packets[0]);
  Receive(1, packets[1]);
  // Data is stored by packet number, so a repeat overwrites its own place and adds nothing.
  Receive(1, packets[1]);  // repeated middle packet: no double data
  EXPECT_FALSE(ReadTxt("T1.txt"));
  Receive(1, packets[2]);
  const auto t1 = ReadTxt("T1.txt");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->substr(0, 10), "DC   007\r\n");
  EXPECT_EQ(std::count(t1->begin(), t1->end(), '\n'), 5);  // header, line 2, three dishes
}

TEST_F(LinkTest, MissingFirstPacketWritesNoRequest) {
  StartOneStation();
  Attend(7);
  const auto packets = UploadPackets(1, 7, 2, std::string(60, 'K'));
  ASSERT_EQ(packets.size(), 2u);
  Receive(1, packets[1]);
  EXPECT_FALSE(ReadTxt("T1.txt"));
  // The last packet is still acked "OK", but without packet 1 there is no op or stamp to build a
  // request from.
  EXPECT_EQ(ports_.Sent(1, "02").back(), StrToHexText(AckFrame(1, 7, 2, 2, true)));
}

TEST_F(LinkTest, ShortAttentionWaitsForItsThirdByte) {
  StartOneStation();
  Run(80);
  Receive(1, Bytes{0xA5, 0x01});
  // Two bytes are too few to name the terminal, so the poll stays open until the third arrives.
  EXPECT_TRUE(bridge_.poller().poll_pending());
  Receive(1, Bytes{0x05});
  EXPECT_FALSE(bridge_.poller().poll_pending());
  EXPECT_FALSE(bridge_.poller().polling());
  // An attention while no poll is pending is not recognised.
  Receive(1, Bytes{0xA5, 0x01, 0x07});
  // Still just the ack of the first attention; the second one got no answer.
  EXPECT_EQ(ports_.Sent(1, "02").size(), 1u);
}

TEST_F(LinkTest, SilentTerminalIsGivenUpAfterElevenRepetitions) {
  StartOneStation();
  Attend(5);
  // 3010 ms covers ten repetitions at 300 ms each. The eleventh falls at 3300 ms, within the next
  // run, and polling then resumes.
  Run(300 * 10 + 10);
  EXPECT_FALSE(bridge_.poller().polling());
  Run(300);
  EXPECT_EQ(ports_.Sent(1, "0201050101").size(), 12u);  // the first at once, then eleven
  EXPECT_TRUE(bridge_.poller().polling());
}

TEST_F(LinkTest, UnregisteredTerminalGetsOneBoxAndNoRequest) {
  StartOneStation();
  auto upload_from_nine = [&] {
    Run(11600);  // the upload time-out resumes polling
    Run(80);
    // Terminal 9 is not among the configured 005 and 007, but its attention and packet are well
    // formed.
    Receive(1, Bytes{0xA5, 0x01, 0x09});
    Receive(1, UploadPackets(1, 9, 11, "A01")[0]);
  };
  upload_from_nine();
  upload_from_nine();
  EXPECT_THAT(events_.messages, ElementsAre("009手持没有在01基站中注册，请注册后重新登录"));
  EXPECT_FALSE(ReadTxt("T1.txt"));
  // The box is shown once until it is closed; only after that may the same terminal raise it
  // again.
  bridge_.MessageClosed(MessageKind::kNotRegistered);
  upload_from_nine();
  EXPECT_EQ(events_.messages.size(), 2u);
}

TEST_F(LinkTest, UnknownOpAndEmptyRequestFile) {
  StartOneStation();
  Attend(5);
  Receive(1, UploadPackets(1, 5, -76, "A01")[0]);
  EXPECT_EQ(events_.Count("操作码不存在!!!"), 1);
  EXPECT_FALSE(ReadTxt("T1.txt"));
  Run(11600);  // the upload time-out resumes polling
  Attend(5);
  Receive(1, UploadPackets(1, 5, 18, "A01")[0]);
  // Op 18 is known but has no request lines, so an empty file is written and still announced. The
  // unknown op above left no file.
  EXPECT_EQ(ReadTxt("T1.txt"), std::optional<std::string>(""));
  EXPECT_TRUE(bridge_.exchange().request_written());
  EXPECT_EQ(RequestsPosted(), 1);
}

TEST_F(LinkTest, LengthTooShortForARequestIsLoggedOnly) {
  StartOneStation();
  Attend(5);
  Bytes packet = UploadPackets(1, 5, 11, "A01")[0];
  packet[7] = 0;
  packet[8] = 8;  // L = 8: not even a time stamp and an op byte
  // Cuts off the old sum and adds a new one, so that the packet passes the checksum and fails on
  // its length alone.
  packet.resize(55);
  AppendSum16(packet);
  Receive(1, packet);
  EXPECT_FALSE(ReadTxt("T1.txt"));
  EXPECT_EQ(std::count_if(events_.monitor.begin(), events_.monitor.end(),
                          [](const std::string& line) { return line.starts_with("上传数据长度错误"); }),
            1);
}

TEST_F(LinkTest, MonitorIsEmptiedAboveTwoHundredLines) {
  StartOneStation();
  // About 250 polls, each with a monitor line, go past the limit of 200 at least once.
  Run(80 * 250);
  EXPECT_GE(events_.cleared, 1);
  EXPECT_LE(bridge_.monitor().lines(), MonitorLog::kMaxLines);
}

TEST_F(LinkTest, ReceiveBufferKeepsOnlyTheNewestBytes) {
  StartOneStation();
  // 0x33 does not start a frame, so nothing is taken out of the buffer and its size ends exactly
  // at the cap.
  Receive(1, Bytes(10000, 0x33));
  EXPECT_EQ(bridge_.poller().receive_buffer_size(), StationPoller::kMaxReceiveBuffer);
}

}  // namespace
}  // namespace bridge
