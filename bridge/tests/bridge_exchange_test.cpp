/*
 * Plays whole exchanges between a terminal, the bridge and the back office on virtual time. A test
 * starts a station, lets a terminal upload a request that lands in T1.txt, writes the answer to
 * R1.TXT and gives notice with OnBackOffice(1). Run then moves the clock, and the reply frames the
 * bridge wrote to the fake port are counted and taken apart. The later tests cover the back
 * office's codes, closing and the exchange log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/core/op_table.h"
#include "bridge/tests/bridge_fixture.h"
#include "shared/gbk.h"

namespace bridge {
namespace {

using ExchangeTest = BridgeFixture;

// Terminal 005 uploads a ZDCX request; the test then plays the back office.
class ReplyTest : public BridgeFixture {
 protected:
  // The order matters: the station has to be polling before the terminal can be attended, and the
  // packet comes only after that. Just the first packet is delivered, which is enough for T1.txt
  // to appear. The op number chooses the request's name, such as 11 for ZDCX, 0 for DL and 30 for
  // YDKT.
  void Upload(int op = 11, std::uint8_t terminal = 5) {
    StartOneStation();
    Attend(terminal);
    Receive(1, UploadPackets(1, terminal, op, "A01")[0]);
    ASSERT_TRUE(ReadTxt("T1.txt"));
  }
  std::vector<std::string> Replies() const { return ports_.Sent(1, "03"); }
};

TEST_F(ReplyTest, UnconfirmedShortReplyIsSentTwentyTimes) {
  Upload();
  WriteTxt("R1.TXT", "ZDCX 005\r\nABCDEFGHIJKLMNOP\r\n");  // 18 text bytes with the line end: a 40-byte frame
  bridge_.OnBackOffice(1);
  Run(120);
  ASSERT_EQ(Replies().size(), 1u);
  const std::string frame = Replies()[0];
  EXPECT_EQ(frame.size(), 80u);
  EXPECT_EQ(frame.substr(0, 18), "03010555555500001B");  // st 01, tt 05, L = 18 + 9
  // Hex offset 30 is byte 15 of the frame. The op is sent there as 0x4C plus its number: 0x4C + 11
  // = 0x57, and op 30 gives 0x6A.
  EXPECT_EQ(frame.substr(30, 2), "57");                  // op 11
  Run(5000);
  EXPECT_EQ(Replies().size(), 20u);
  // R2.txt receives the reply without its first line, which only names the request and the
  // terminal.
  EXPECT_EQ(*ReadTxt("R2.txt"), "ABCDEFGHIJKLMNOP\r\n");
  EXPECT_TRUE(bridge_.polling());
}

TEST_F(ReplyTest, LongReplyIsCutAndSentTwice) {
  Upload(0);
  std::string body;
  for (int i = 0; i < 20; ++i) body += std::string(48, 'x') + "\r\n";  // 1000 bytes
  WriteTxt("R1.TXT", "DL   005\r\n" + body);
  bridge_.OnBackOffice(1);
  Run(120);
  ASSERT_EQ(Replies().size(), 1u);
  EXPECT_EQ(Replies()[0].size(), 840u * 2);  // 812 text bytes and the computer's time
  Run(5000);
  // The long reply goes out twice in all, where the short one above is repeated up to twenty
  // times.
  EXPECT_EQ(Replies().size(), 2u);
}

TEST_F(ReplyTest, CutNeverSendsAHalfCharacter) {
  Upload();
  // 811 ASCII bytes, then a two-byte character straddling the 812-byte cut.
  WriteTxt("R1.TXT", "ZDCX 005\r\n" + std::string(811, 'a') + "\xB0\xA1" + "tail\r\n");
  bridge_.OnBackOffice(1);
  Run(120);
  ASSERT_EQ(Replies().size(), 1u);
  const auto frame = *HexTextToStr(Replies()[0]);
  // The whole character would end at byte 813, past the cut, so it is left out entirely. The
  // length in bytes 7 and 8 is then 811 + 9 = 820.
  EXPECT_EQ((frame[7] << 8) | frame[8], 811 + 9);
}

TEST_F(ReplyTest, ConfirmationStopsResending) {
  Upload();
  WriteTxt("R1.TXT", "ZDCX 005\r\nOK\r\n");
  bridge_.OnBackOffice(1);
  Run(300);
  // Some repeats may already have gone out by now, so the count is taken just before the
  // confirmation and must not grow afterwards.
  const std::size_t sent = Replies().size();
  Receive(1, Bytes{0x04, 1, 5, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(bridge_.reply_taken());
  EXPECT_TRUE(bridge_.polling());
  Run(3000);
  EXPECT_EQ(Replies().size(), sent);
}

TEST_F(ReplyTest, EmptyAndUnknownReplies) {
  Upload();
  WriteTxt("R1.TXT", "");
  bridge_.OnBackOffice(1);
  Run(120);
  ASSERT_EQ(Replies().size(), 1u);
  const auto canned = *HexTextToStr(Replies()[0]);
  // The text is compared in GBK, the encoding in which it is sent; it starts at byte 16, right
  // after the op.
  const std::string text = shared::Utf8ToGbk("系统无回复数据，请与管理员联系");
  EXPECT_EQ(std::string(canned.begin() + 16, canned.begin() + 16 + static_cast<std::ptrdiff_t>(text.size())),
            text);
  EXPECT_EQ(canned[15], 0x4D);  // op 1
  // Lets the canned reply finish its repeats, so that a frame sent later could only come from the
  // second notice.
  Run(3000);
  const std::size_t sent = Replies().size();
  WriteTxt("R1.TXT", "zdcx 005\r\nrest\r\n");  // lower case matches nothing: R2 only
  bridge_.OnBackOffice(1);
  Run(300);
  EXPECT_EQ(Replies().size(), sent);
  EXPECT_EQ(*ReadTxt("R2.txt"), "rest\r\n");
}

TEST_F(ReplyTest, TimeOutReplyOnlyWhenTheRequestWasWritten) {
  Upload();
  // Neither R1.TXT nor a notice arrives, so it is the waiting time alone that brings on this
  // reply.
  Run(11500);
  ASSERT_EQ(Replies().size(), 1u);
  const auto frame = *HexTextToStr(Replies()[0]);
  const std::string text = shared::Utf8ToGbk("信息上传完毕,系统无回复数据，请与管理员联系");
  EXPECT_EQ(std::string(frame.begin() + 16, frame.begin() + 16 + static_cast<std::ptrdiff_t>(text.size())),
            text);
  Run(3000);
  EXPECT_EQ(Replies().size(), 1u);  // sent once: the next poll tick ends the exchange
  EXPECT_TRUE(bridge_.polling());
}

TEST_F(ReplyTest, LateReplyReachesItsOwnTerminal) {
  Upload(11, 5);
  // The exchange ends; polling moves on to terminal 007 before the back office answers.
  Receive(1, Bytes{0x04, 1, 5, 0, 0, 0, 0, 0, 0});
  Run(200);
  WriteTxt("R1.TXT", "ZDCX 005\r\nOK\r\n");
  bridge_.OnBackOffice(1);
  Run(150);
  ASSERT_GE(Replies().size(), 1u);
  // The reply goes to terminal 05 of station 01, whichever terminal polling has reached by now.
  EXPECT_EQ(Replies()[0].substr(0, 6), "030105");
}

TEST_F(ReplyTest, YdktReplyAnswersQcje) {
  Upload(30);
  EXPECT_EQ(ReadTxt("T1.txt")->substr(0, 8), "YDKT 005");
  WriteTxt("R1.TXT", "YDKT 005\r\nOK\r\n");
  bridge_.OnBackOffice(1);
  Run(150);
  ASSERT_EQ(Replies().size(), 1u);
  EXPECT_EQ(Replies()[0].substr(30, 2), "6A");  // op 30
}

TEST_F(ExchangeTest, NoticeBeforeAnyUploadOnlyLogs) {
  StartOneStation();
  WriteTxt("R1.TXT", "ZDCX 005\r\nOK\r\n");
  bridge_.OnBackOffice(1);
  Run(500);
  EXPECT_EQ(events_.Count("收到用户消息。。。"), 1);
  EXPECT_TRUE(ports_.Sent(1, "03").empty());
}

TEST_F(ExchangeTest, BackOfficeCodes) {
  EXPECT_EQ(bridge_.OnBackOffice(shared::BO_SHOW), Bridge::WindowAction::kShow);
  EXPECT_EQ(bridge_.OnBackOffice(shared::BO_DOWNLOAD_DATA), Bridge::WindowAction::kNone);
  // A known code is not mistaken for a window handle, so the back office is still unknown here.
  EXPECT_EQ(bridge_.back_office(), 0u);
  bridge_.OnBackOffice(4242);  // the first message names the back office when none is known
  EXPECT_EQ(bridge_.back_office(), 4242u);
  EXPECT_EQ(bridge_.OnBackOffice(shared::BO_CLOSING), Bridge::WindowAction::kClose);
  EXPECT_EQ(bridge_.back_office(), 0u);
}

TEST_F(ExchangeTest, CloseWaitsForTheBackOfficeWindow) {
  bridge_.SetBackOffice(back_office_window_->handle());
  std::optional<bool> decided;
  bridge_.RequestClose([&](bool may) { decided = may; });
  Run(4900);
  // This asks whether an answer has come at all, not what it is; the comparison with false below
  // looks at the value. The answer falls between 4900 and 5100 ms.
  EXPECT_FALSE(decided);
  Run(200);
  EXPECT_EQ(decided, false);  // the back office still runs: only hidden
  back_office_window_.reset();
  // Clears the earlier answer, so that the next check can only see a new one.
  decided.reset();
  bridge_.RequestClose([&](bool may) { decided = may; });
  // No time is run before this check: with the window gone the answer comes within the call
  // itself.
  EXPECT_EQ(decided, true);
}

TEST_F(ExchangeTest, ExchangeLogMasksPasswords) {
  StartOneStation();
  Attend(5);
  Receive(1, UploadPackets(1, 5, 0, "ZHANGSAN  1234PASSWORD")[0]);
  // The request file still carries the password in plain text; only the log replaces its eight
  // characters with stars.
  EXPECT_NE(ReadTxt("T1.txt")->find("PASSWORD"), std::string::npos);
  const auto log = ReadTxt("logfile.txt");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->find("PASSWORD"), std::string::npos);
  EXPECT_NE(log->find("ZHANGSAN   1234 ********"), std::string::npos);
}

}  // namespace
}  // namespace bridge
