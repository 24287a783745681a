/*
 * Checks the exchange of text files and window messages with the back office, and the reading of
 * table files. The fixture joins a temporary folder, a hand-moved clock, a worker queue and a
 * recorder of posted slots, so a test plays the back office itself: it writes a reply or table
 * file, then posts the message that announces it. WriteRequest comes before ReadReply, because it
 * sets the header a reply must carry and clears the slot's old reply. Where timing matters, the
 * wait runs on a second thread while the first one moves the clock.
 */
#include "termmanager/core/trans_txt.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {

namespace fs = std::filesystem;

// Literals here are UTF-8, while the exchange files hold GBK bytes, so expected Chinese text is
// converted before it is compared.
std::string G(std::string_view utf8) {
  return shared::Utf8ToGbk(utf8);
}

class TransTxtTest : public ::testing::Test {
 protected:
  TTransTxt Make(const BuildProfile& profile) {
    // The callback takes the place of the post to the back office: it records the slot and reports
    // success. It captures the fixture, so the returned object must not outlive the test.
    return TTransTxt(profile, folder, queue, [this](std::int64_t l) {
      posted.push_back(l);
      return true;
    });
  }
  void WriteTable(std::string_view name, const std::vector<std::string>& lines) {
    fs::create_directories(folder);
    // On failure ASSERT_TRUE leaves this function but not the test that called it, which goes on
    // without the table.
    ASSERT_TRUE(shared::WriteExchangeLines(folder / fs::path(std::string(name)), lines));
  }
  // Declaration order matters: folder is derived from temp, and queue is built on clock. The TXT
  // folder is not created here, so a test creates it or calls WriteTable.
  testsupport::TempFolder temp{"trans"};
  fs::path folder = temp.path() / "TXT";
  platform::ManualClock clock;
  WorkerQueue queue{clock};
  std::vector<std::int64_t> posted;
};

struct RequestCase {
  const char* name;
  // Held by reference, so the profile must outlive the case table; a temporary would dangle once
  // the vector is filled.
  const BuildProfile& profile;
  int command;
  std::string data;
  int record_length;
  std::vector<std::string> lines;
};

TEST_F(TransTxtTest, CommandTableTimesDataGivesRequestLines) {
  // The text fields take 6+7+5+4+12+2+1+2 = 39 bytes and the time three more, which makes a record
  // of 42. Each time byte holds its value plus one: 0x0A, 0x0D, 0x01 read as 09:12:00.
  const std::string order_a = std::string("000012") + "0101001" + "00012" + "0001" + "123456789012" + "01" +
                              "1" + "02" + "\x0A\x0D\x01";
  // This layout lacks the leading six bytes and the two before the time: 31 bytes, three time
  // bytes, then 4 and 2, so 40 in all. "ABCD" is a separate literal because its letters are hex
  // digits and would be read as part of the escape \x01.
  const std::string later_order = std::string("0101001") + "00012" + "0001" + "123456789012" + "01" + "1" +
                                  "\x0D\x02\x01" + "ABCD" + "XY";
  // A header is a name of four bytes, a space and the terminal number; the two Chinese characters
  // fill the four bytes in GBK. Missing fields still get their separators: "0012" ends in two
  // spaces when three fields are expected, and the four bytes left over after a whole order are
  // followed by eight.
  const std::vector<RequestCase> cases = {
      {"power-on", BasilonProfile(), 5, "ABC", 0, {"KJ   001"}},
      {"open table",
       BasilonProfile(),
       13,
       "001204"
       "00001",
       0,
       {"KT   001", "0012 04 00001"}},
      {"short data", BasilonProfile(), 13, "0012", 0, {"KT   001", "0012  "}},
      {"no fields", BasilonProfile(), 9, "xyz", 0, {"YDHZ 001"}},
      {"unknown command", BasilonProfile(), 77, "xyz", 0, {"NOFu 001"}},
      {"command 38", BasilonProfile(), 38, "", 0, {"NOFu 001"}},
      {"command 254", BasilonProfile(), 254, "", 0, {"     001"}},
      {"long name cut", BasilonProfile(), 33, "", 0, {"FLAS 001"}},
      {"chinese name", BasilonProfile(), 85, "", 0, {G("测试") + " 001"}},
      {"message to 200, ends 01", BasilonProfile(), 28, "200hello\x01", 0, {"DX   001", "200 01"}},
      {"message to 200, other end", BasilonProfile(), 28, "200hello", 0, {"DX   001", "200 02"}},
      {"message to others",
       BasilonProfile(),
       28,
       "007" + std::string(120, 'a'),
       0,
       {"DX   001", "007 " + std::string(100, 'a')}},
      {"control bytes blanked", BasilonProfile(), 26, "A\r\nB", 0, {"ZDCX 001", "A  B"}},
      {"order, time bytes",
       BasilonProfile(),
       18,
       order_a,
       42,
       {"DC   001", "000012 0101001 00012 0001 123456789012 01 1 02 09:12:00"}},
      {"order, two records",
       BasilonProfile(),
       18,
       order_a + order_a,
       42,
       {"DC   001", "000012 0101001 00012 0001 123456789012 01 1 02 09:12:00",
        "000012 0101001 00012 0001 123456789012 01 1 02 09:12:00"}},
      {"order, record length 0 cuts at 42",
       BasilonProfile(),
       18,
       order_a + order_a,
       0,
       {"DC   001", "000012 0101001 00012 0001 123456789012 01 1 02 09:12:00",
        "000012 0101001 00012 0001 123456789012 01 1 02 09:12:00"}},
      {"order, short rest unchanged",
       BasilonProfile(),
       18,
       order_a + "0000",
       42,
       {"DC   001", "000012 0101001 00012 0001 123456789012 01 1 02 09:12:00", "0000        "}},
      {"order, time control bytes not blanked first",
       BasilonProfile(),
       18,
       order_a.substr(0, 39) + "\x0B\x1F\x06",
       42,
       {"DC   001", "000012 0101001 00012 0001 123456789012 01 1 02 10:30:05"}},
      {"second build, three fields",
       CorvellaProfile(),
       13,
       "001204"
       "00001" +
           std::string(15, 'z'),
       0,
       {"KT   001", "0012 04 00001"}},
      {"third build, five fields",
       DunmereProfile(),
       13,
       "001204"
       "00001"
       "ABCDEFG"
       "HIJKLMNO",
       0,
       {"KT   001", "0012 04 00001 ABCDEFG HIJKLMNO"}},
      {"second build, 36", CorvellaProfile(), 36, "0101001", 0, {"DYDC 001", "0101001"}},
      {"third build, 36", DunmereProfile(), 36, "0101001", 0, {"DJZD 001", "0101001 "}},
      {"third build, 20 is LSC", DunmereProfile(), 20, "", 0, {"LSC  001"}},
      {"third build, order",
       DunmereProfile(),
       18,
       later_order,
       40,
       {"DC   001", "0101001 00012 0001 123456789012 01 1 12:01:00 ABCD XY"}},
      {"second build, order trimmed",
       CorvellaProfile(),
       18,
       later_order.substr(0, 31) + "\x0D\x02\x01" + "      ",
       40,
       {"DC   001", "0101001 00012 0001 123456789012 01 1 12:01:00"}},
  };
  for (const RequestCase& c : cases) {
    TTransTxt trans = Make(c.profile);
    EXPECT_EQ(trans.BuildRequestLines(c.command, "001", c.data, c.record_length), c.lines) << c.name;
  }
}

TEST_F(TransTxtTest, OrderLinesAre55Bytes) {
  TTransTxt trans = Make(BasilonProfile());
  // Eight fields of 39 bytes, each followed by a space, take 47 bytes, so the time starts at
  // offset 47 and its eight characters end the line at 55. The three time bytes are control bytes
  // themselves; blanking them before decoding would lose 10:30:05.
  const std::string record = std::string(39, '1') + "\x0B\x1F\x06";
  const auto lines = trans.BuildRequestLines(18, "001", record + record, 42);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), 55u);
  EXPECT_EQ(lines[1].substr(47), "10:30:05");
}

TEST_F(TransTxtTest, WriteRequestReplacesFilesOfItsSlotAndPostsIt) {
  TTransTxt trans = Make(BasilonProfile());
  fs::create_directories(folder);
  // A stale reply in the slot could be taken for the answer to the new request, so it has to be
  // gone once WriteRequest returns.
  ASSERT_TRUE(shared::WriteReply(folder, 3, {"old"}));
  TDcjXx t;
  t.Number = "007";
  // An empty result means the request is under way; a result that is present means it is already
  // over.
  EXPECT_FALSE(trans.WriteRequest(3, 26, t, "0101001"));  // the reply is waited for
  EXPECT_EQ(t.Header, "ZDCX 007");
  EXPECT_FALSE(fs::exists(shared::ReplyFile(folder, 3)));
  EXPECT_EQ(platform::ReadWholeFile(folder / "T3.TXT"), "ZDCX 007\r\n0101001\r\n");
  // A power-on is posted and not waited for.
  const auto power_on = trans.WriteRequest(3, 5, t, "", /*awaited=*/false);
  ASSERT_TRUE(power_on);
  EXPECT_EQ(power_on->status, shared::ExchangeStatus::kPosted);
  EXPECT_EQ(posted, (std::vector<std::int64_t>{3, 3}));
}

// A request that does not reach the back office is over at once, with the text for the log; the file
// retries take 5 ms each.
TEST_F(TransTxtTest, RequestsThatDoNotReachTheBackOffice) {
  // With auto-advance the pauses between tries move the clock themselves, so one thread can run
  // the retries and measure them exactly.
  clock.SetAutoAdvance(true);
  fs::create_directories(folder);
  TDcjXx t;
  t.Number = "007";
  using S = shared::ExchangeStatus;

  // The old reply cannot be removed (a folder with something in it): 30 tries, then the request goes out.
  TTransTxt trans = Make(BasilonProfile());
  // A directory with content cannot be removed like a file, which forces the failure without
  // relying on access rights.
  fs::create_directories(folder / "R3.TXT" / "x");
  auto start = clock.Now();
  EXPECT_FALSE(trans.WriteRequest(3, 26, t, "0101001"));
  EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(30 * 5));
  EXPECT_EQ(posted, (std::vector<std::int64_t>{3}));

  // The request file cannot be written: 31 attempts, nothing posted.
  fs::create_directories(folder / "T4.TXT" / "x");
  start = clock.Now();
  const auto unwritten = trans.WriteRequest(4, 26, t, "0101001");
  ASSERT_TRUE(unwritten);
  EXPECT_EQ(unwritten->status, S::kCannotWrite);
  // 31 attempts have 30 pauses between them, so this too takes 150 ms.
  EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(30 * 5));
  // Slot 4 is not announced, as there is no request file for the back office to read.
  EXPECT_EQ(posted, (std::vector<std::int64_t>{3}));
  EXPECT_NE(trans.FailureText(*unwritten).find("T4.TXT写入失败"), std::string::npos);

  // The back office's window is gone: no wait, whether the reply is awaited or not.
  std::vector<platform::WindowMessage> posts;
  // This form takes the window lookup and the post function separately, so the post can report
  // that the window no longer exists.
  TTransTxt gone(
      BasilonProfile(), folder, queue, [] { return platform::Hwnd{77}; },
      [&](platform::Hwnd to, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
        EXPECT_EQ(to, 77u);
        posts.push_back({message, wparam, lparam});
        return platform::PostResult::kNoWindow;
      });
  // Command 26 would wait for a reply and 5 would not; a vanished window has to end both without
  // the clock moving.
  for (const int command : {26, 5}) {
    start = clock.Now();
    const auto result = gone.WriteRequest(2, command, t, "0101001", command != 5);
    ASSERT_TRUE(result) << command;
    EXPECT_EQ(result->status, S::kBackOfficeGone) << command;
    EXPECT_EQ(clock.Now(), start);
    EXPECT_NE(gone.FailureText(*result).find("后台程序没有运行(窗口 77 已不存在)"), std::string::npos);
  }
  // The slot travels in lparam and wparam stays 0. One message per request shows that a post to a
  // vanished window is not repeated.
  const platform::WindowMessage slot_post{shared::WM_BACKOFFICE, 0, 2};
  EXPECT_EQ(posts, (std::vector<platform::WindowMessage>{slot_post, slot_post}));
  EXPECT_TRUE(fs::exists(folder / "T2.TXT"));
}

TEST_F(TransTxtTest, ReadReplyTakesOnlySlotsOneToEightWithItsHeader) {
  TTransTxt trans = Make(BasilonProfile());
  fs::create_directories(folder);
  TDcjXx t;
  t.Number = "007";
  // The request goes first: it fixes the expected header and would delete a reply already lying in
  // slot 3.
  ASSERT_FALSE(trans.WriteRequest(3, 26, t, "0101001"));
  ASSERT_TRUE(shared::WriteReply(folder, 2, {"ZDCX 008", "other request"}));
  ASSERT_TRUE(shared::WriteReply(folder, 3, {"zdcx 007", "total 12.00"}));
  // The messages are queued beforehand, so ReadReply finds its answer without the clock moving.
  // Slots 0 and 9 are out of range, slot 2 holds another terminal's header, and slot 3 matches
  // although its header is in lower case.
  queue.Post({WM_WORKER_REPLY, 0, 0});
  queue.Post({WM_WORKER_REPLY, 0, 9});
  queue.Post({WM_WORKER_TABLES_READY, 0, 11});  // left for the download's wait
  queue.Post({WM_WORKER_REPLY, 0, 2});          // another request's reply
  queue.Post({WM_WORKER_REPLY, 0, 3});
  const shared::ExchangeResult reply = trans.ReadReply();
  EXPECT_TRUE(reply.answered());
  EXPECT_EQ(reply.reply_slot, 3);
  EXPECT_EQ(trans.Lines(), (std::vector<std::string>{"zdcx 007", "total 12.00"}));
  EXPECT_EQ(queue.Size(), 1u);
}

// The reply wait is 20 s to the moment: a reply just before it is taken, and without one the wait ends at
// 20 s exactly.
TEST_F(TransTxtTest, ReplyWaitEndsAtTwentySeconds) {
  using namespace std::chrono_literals;
  TTransTxt trans = Make(BasilonProfile());
  fs::create_directories(folder);
  TDcjXx t;
  t.Number = "007";
  shared::ExchangeResult result;

  ASSERT_FALSE(trans.WriteRequest(3, 26, t, "0101001"));
  std::thread late([&] { result = trans.ReadReply(); });
  // Holds until the thread is waiting on the clock. Advancing earlier would move the start of the
  // wait and spoil the measured time.
  clock.AwaitSleepers(1);
  clock.Advance(20s - 1ms);
  // The file comes before the message, because the message is what sends the reader to the file.
  ASSERT_TRUE(shared::WriteReply(folder, 3, {"ZDCX 007", "bill"}));
  queue.Post({WM_WORKER_REPLY, 0, 3});
  late.join();
  EXPECT_TRUE(result.answered());
  EXPECT_EQ(result.waited, 20s - 1ms);

  ASSERT_FALSE(trans.WriteRequest(3, 26, t, "0101001"));
  std::thread silent([&] { result = trans.ReadReply(); });
  clock.AwaitSleepers(1);
  clock.Advance(20s - 1ms);
  clock.Advance(1ms);
  queue.RequestStop();  // a wait longer than 20 s ends here rather than keeping the test waiting
  silent.join();
  EXPECT_EQ(result.status, shared::ExchangeStatus::kNotAnswered);
  EXPECT_EQ(result.waited, 20s);
}

TEST_F(TransTxtTest, ReadReplyEndsAtOnceOnStop) {
  TTransTxt trans = Make(BasilonProfile());
  fs::create_directories(folder);
  TDcjXx t;
  t.Number = "007";
  ASSERT_FALSE(trans.WriteRequest(3, 26, t, "0101001"));
  shared::ExchangeResult result;
  std::thread waiter([&] { result = trans.ReadReply(); });
  clock.AwaitSleepers(1);
  // The clock stands still here, so the stop alone can end the wait, and the status tells it apart
  // from a timeout.
  queue.RequestStop();
  waiter.join();
  EXPECT_EQ(result.status, shared::ExchangeStatus::kEnded);
}

TEST_F(TransTxtTest, AskForTablesWaitsForTheConfirmation) {
  TTransTxt trans = Make(BasilonProfile());
  std::atomic<bool> running{true};
  // The confirmation is queued in advance, so the first call returns without waiting, having
  // posted 11 where a request posts its slot. The second call finds no confirmation left.
  queue.Post({WM_WORKER_TABLES_READY, 0, 11});
  EXPECT_TRUE(trans.AskForTables(running));
  EXPECT_EQ(posted, (std::vector<std::int64_t>{11}));
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_FALSE(trans.AskForTables(running));
    done = true;
  });
  const auto start = clock.Now();
  // Small steps work whether or not the thread has begun its wait. Nothing else moves the clock,
  // so taking the start time after launching the thread loses nothing.
  while (!done) {
    clock.Advance(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  waiter.join();
  EXPECT_GE(clock.Now() - start, std::chrono::seconds(5));
}

TEST_F(TransTxtTest, LoadStationTables) {
  WriteTable("基站.TXT", {"1 COM3", "2 COM5", "3 COM1"});
  // Each line pairs a terminal with a station number, so station 1 gets 005 and 007. The entries
  // 300 and abc name station 1 too but are left out and reported, and the space after "008 3" does
  // no harm.
  WriteTable("点菜机.TXT", {"005 1", "006 2", "007 1", "300 1", "abc 1", "008 3 "});
  TTransTxt trans = Make(BasilonProfile());
  std::vector<std::string> skipped;
  const auto ports = trans.LoadStationTables(&skipped);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].PortName, "COM3");
  EXPECT_EQ(ports[0].Slot(), 3);
  ASSERT_EQ(ports[0].Terminals.size(), 2u);
  EXPECT_EQ(ports[0].Terminals[0].Number, "005");
  EXPECT_EQ(ports[0].Terminals[1].Number, "007");
  EXPECT_EQ(ports[1].Terminals.size(), 1u);
  EXPECT_EQ(ports[2].Terminals.size(), 1u);
  EXPECT_EQ(skipped, (std::vector<std::string>{"300", "abc"}));
}

TEST_F(TransTxtTest, MissingTablesGiveNoPorts) {
  // Stations without a terminal table give no ports at all. The name file is written after the
  // first query, so the second one shows that its absence is not remembered.
  WriteTable("基站.TXT", {"1 COM3"});
  TTransTxt trans = Make(BasilonProfile());
  EXPECT_TRUE(trans.LoadStationTables().empty());
  EXPECT_FALSE(trans.GetRestaurantName());
  WriteTable("酒店名称.TXT", {G("小馆"), "x"});
  EXPECT_EQ(trans.GetRestaurantName(), G("小馆"));
}

TEST_F(TransTxtTest, TableLines) {
  WriteTable("菜品类别表.Txt", {"01Cold", "02Hot"});
  TTransTxt trans = Make(BasilonProfile());
  // Lines count from 1. A line past the end reads as empty, and a table without a file has no
  // lines, so neither needs a check by the caller.
  EXPECT_EQ(trans.GetTableLineCount(3), 2);
  EXPECT_EQ(trans.GetTableLine(2), "02Hot");
  EXPECT_EQ(trans.GetTableLine(3), "");
  EXPECT_EQ(trans.GetTableLineCount(4), 0);
}

TEST(SlotTest, OnlyComOneToEightHaveASlot) {
  // COM10 must not pass for COM1, and the case of the letters does not matter.
  const std::vector<std::pair<std::string, int>> cases = {{"COM1", 1}, {"COM8", 8},  {"com3", 3}, {"COM9", 0},
                                                          {"COM0", 0}, {"COM10", 0}, {"OM10", 0}, {"", 0}};
  for (const auto& [name, slot] : cases) {
    TMComDcj port;
    port.PortName = name;
    EXPECT_EQ(port.Slot(), slot) << name;
  }
}

}  // namespace
}  // namespace termmanager
