/*
 * Plays terminal and back office around one upload: a request packet arrives on port 1, the bridge
 * writes T1.txt, the test puts an answer in R1.TXT and calls OnBackOffice(), and the frames
 * starting with 03 on the port are the replies. The tests cover resending, confirmation, time-out,
 * late or missing answers and the logs. StartOneStation() and Attend() come before an upload, and
 * Run() must span the resend or time-out interval being checked.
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
  // Leaves the exchange waiting for the back office, with T1.txt on disk. The defaults are op 11
  // from terminal 5 at station 1.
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
  EXPECT_EQ(frame.substr(30, 2), "57");                  // op 11
  // No 04 frame confirms the reply, so resending runs to its limit of 20 and polling then resumes.
  Run(5000);
  EXPECT_EQ(Replies().size(), 20u);
  EXPECT_EQ(*ReadTxt("R2.txt"), "ABCDEFGHIJKLMNOP\r\n");
  EXPECT_TRUE(bridge_.poller().polling());
}

// The 1000-byte body is longer than a frame takes: it is cut at 812 bytes, and a frame this long
// goes out twice instead of 20 times.
TEST_F(ReplyTest, LongReplyIsCutAndSentTwice) {
  Upload(0);
  std::string body;
  for (int i = 0; i < 20; ++i) body += std::string(48, 'x') + "\r\n";  // 1000 bytes
  // The tag fills five columns, so DL is followed by three spaces before the terminal number,
  // where ZDCX has one.
  WriteTxt("R1.TXT", "DL   005\r\n" + body);
  bridge_.OnBackOffice(1);
  Run(120);
  ASSERT_EQ(Replies().size(), 1u);
  EXPECT_EQ(Replies()[0].size(), 840u * 2);  // 812 text bytes and the computer's time
  Run(5000);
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
  // Bytes 7 and 8 hold the length, high byte first. Cutting at 812 would keep B0 without A1, so
  // the text ends at 811 and the length is 820.
  EXPECT_EQ((frame[7] << 8) | frame[8], 811 + 9);
}

TEST_F(ReplyTest, ConfirmationStopsResending) {
  Upload();
  WriteTxt("R1.TXT", "ZDCX 005\r\nOK\r\n");
  bridge_.OnBackOffice(1);
  Run(300);
  const std::size_t sent = Replies().size();
  Receive(1, Bytes{0x04, 1, 5, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(bridge_.exchange().reply_taken());
  EXPECT_TRUE(bridge_.poller().polling());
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
  const std::string text = shared::Utf8ToGbk("系统无回复数据，请与管理员联系");
  // The text starts at byte 16, right after the op byte at 15, and is compared in GBK, the
  // encoding used in the frame.
  EXPECT_EQ(std::string(canned.begin() + 16, canned.begin() + 16 + static_cast<std::ptrdiff_t>(text.size())),
            text);
  EXPECT_EQ(canned[15], 0x4D);  // op 1
  // Three seconds let the resends of the canned text run out, so that they are not counted as an
  // answer to the next notice.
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
  // No notice comes from the back office, so the wait for it expires within 11.5 seconds and the
  // terminal gets the time-out text.
  Run(11500);
  ASSERT_EQ(Replies().size(), 1u);
  const auto frame = *HexTextToStr(Replies()[0]);
  const std::string text = shared::Utf8ToGbk("信息上传完毕,系统无回复数据，请与管理员联系");
  EXPECT_EQ(std::string(frame.begin() + 16, frame.begin() + 16 + static_cast<std::ptrdiff_t>(text.size())),
            text);
  Run(3000);
  EXPECT_EQ(Replies().size(), 1u);  // sent once: the next poll tick ends the exchange
  EXPECT_TRUE(bridge_.poller().polling());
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
  // The frame is addressed to station 01, terminal 05, although polling has moved on.
  EXPECT_EQ(Replies()[0].substr(0, 6), "030105");
}

TEST_F(ReplyTest, ReplyWrittenAfterTheNoticeIsLookedForUntilItComes) {
  Upload();
  bridge_.OnBackOffice(1);
  Run(400);  // the notice came, R1.TXT not yet
  EXPECT_TRUE(Replies().empty());
  WriteTxt("R1.TXT", "ZDCX 005\r\nOK\r\n");
  Run(10);
  ASSERT_EQ(Replies().size(), 1u);
  EXPECT_EQ(Replies()[0].substr(0, 6), "030105");
}

TEST_F(ReplyTest, LookForTheReplyEndsWithTheExchange) {
  Upload();
  bridge_.OnBackOffice(1);
  Run(400);
  Receive(1, Bytes{0x04, 1, 5, 0, 0, 0, 0, 0, 0});  // the terminal gives up waiting
  Run(20);
  WriteTxt("R1.TXT", "ZDCX 005\r\nOK\r\n");
  // A full second with the file present shows that the search was dropped with the exchange, not
  // just delayed.
  Run(1000);
  EXPECT_TRUE(Replies().empty());
  // A further notice still answers the last upload with the file as it is now.
  bridge_.OnBackOffice(1);
  Run(130);
  EXPECT_EQ(Replies().size(), 1u);
}

TEST_F(ReplyTest, DownloadTakingTheStationsStopsTheResending) {
  Upload();
  WriteTxt("R1.TXT", "ZDCX 005\r\nOK\r\n");
  bridge_.OnBackOffice(1);
  Run(130);
  ASSERT_EQ(Replies().size(), 1u);
  bridge_.download().Start({}, {});  // refused for want of terminals, but the stations are taken
  Run(500);
  const std::size_t sent = Replies().size();
  // Twelve seconds outlast both the resends and the wait for the back office, so neither may send
  // while the download holds the stations.
  Run(12000);
  EXPECT_EQ(Replies().size(), sent);
  EXPECT_FALSE(bridge_.poller().polling());
  bridge_.download().Exit();
  EXPECT_TRUE(bridge_.poller().polling());
}

TEST_F(ReplyTest, YdktReplyAnswersQcje) {
  Upload(30);
  // Op 30 is written under the tag YDKT, and that tag in the answer has to lead back to op 30,
  // sent as 6A.
  EXPECT_EQ(ReadTxt("T1.txt")->substr(0, 8), "YDKT 005");
  WriteTxt("R1.TXT", "YDKT 005\r\nOK\r\n");
  bridge_.OnBackOffice(1);
  Run(150);
  ASSERT_EQ(Replies().size(), 1u);
  EXPECT_EQ(Replies()[0].substr(30, 2), "6A");  // op 30
}

TEST_F(ExchangeTest, NoticeBeforeAnyUploadOnlyLogs) {
  StartOneStation();
  // R1.TXT is ready, but with no upload there is no terminal to answer, so the file alone causes
  // no reply.
  WriteTxt("R1.TXT", "ZDCX 005\r\nOK\r\n");
  bridge_.OnBackOffice(1);
  Run(500);
  EXPECT_EQ(events_.Count("收到用户消息。。。"), 1);
  EXPECT_TRUE(ports_.Sent(1, "03").empty());
}

// The back office's window is gone: nobody will answer, so the terminal gets the time-out text at once.
TEST_F(ExchangeTest, BackOfficeGoneAnswersTheTerminalAtOnce) {
  StartOneStation();
  back_office_window_.reset();
  Attend(5);
  Receive(1, UploadPackets(1, 5, 11, "A01")[0]);
  // There is no Run() before this check: the reply has to go out while the upload packet is being
  // handled.
  const auto replies = ports_.Sent(1, "03");
  ASSERT_EQ(replies.size(), 1u);
  const auto frame = *HexTextToStr(replies[0]);
  const std::string text = shared::Utf8ToGbk("信息上传完毕,系统无回复数据，请与管理员联系");
  EXPECT_EQ(std::string(frame.begin() + 16, frame.begin() + 16 + static_cast<std::ptrdiff_t>(text.size())),
            text);
  EXPECT_EQ(events_.Count("T1.TXT已经成功写入！！！"), 1);
  EXPECT_EQ(events_.Count("消息已经成功发出！！！"), 0);
  const auto said = [](const std::string& line) { return line.starts_with("后台程序没有运行"); };
  EXPECT_EQ(std::count_if(events_.monitor.begin(), events_.monitor.end(), said), 1);
  EXPECT_NE(ReadTxt("logfile.txt")->find(shared::Utf8ToGbk("后台程序没有运行")), std::string::npos);
  EXPECT_TRUE(bridge_.poller().polling());
  Run(12000);
  EXPECT_EQ(ports_.Sent(1, "03").size(), 1u);  // once: the next poll tick ends the exchange
}

TEST_F(ExchangeTest, RequestFileThatCannotBeWrittenIsLoggedAndTimesOut) {
  StartOneStation();
  // A directory of that name makes opening the file for writing fail, whatever rights the test
  // runs with.
  std::filesystem::create_directory(txt() / "T1.txt");  // where the request file must go
  Attend(5);
  Receive(1, UploadPackets(1, 5, 11, "A01")[0]);
  EXPECT_EQ(RequestsPosted(), 0);
  ASSERT_EQ(events_.messages.size(), 1u);
  EXPECT_TRUE(events_.messages[0].starts_with("T1.TXT写入失败: "));
  const auto failed =
      std::find_if(events_.monitor.begin(), events_.monitor.end(),
                   [](const std::string& line) { return line.starts_with("T1.txt写入失败: "); });
  ASSERT_NE(failed, events_.monitor.end());
  EXPECT_NE(ReadTxt("logfile.txt")->find(shared::Utf8ToGbk(*failed)), std::string::npos);
  EXPECT_EQ(events_.Count("T1.TXT已经成功写入！！！"), 0);
  EXPECT_TRUE(bridge_.exchange().request_written());
  Run(11500);  // the time-out reply follows
  EXPECT_EQ(ports_.Sent(1, "03").size(), 1u);
}

TEST_F(ExchangeTest, ExchangeLogMasksPasswords) {
  StartOneStation();
  Attend(5);
  Receive(1, UploadPackets(1, 5, 0, "ZHANGSAN  1234PASSWORD")[0]);
  EXPECT_NE(ReadTxt("T1.txt")->find("PASSWORD"), std::string::npos);
  const auto log = ReadTxt("logfile.txt");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->find("PASSWORD"), std::string::npos);
  // The fields are 10, 4 and 8 characters wide and are logged with a space between them: the
  // name's two padding blanks and the separator make three, and the password gives eight
  // asterisks.
  EXPECT_NE(log->find("ZHANGSAN   1234 ********"), std::string::npos);
}

}  // namespace
}  // namespace bridge
