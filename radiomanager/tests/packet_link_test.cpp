// The packet link against the stand-in device library: power-on answers, requests and their reply pages,
// one request outstanding per slot, the 45 s wait in virtual time, a back office that is gone, replies
// larger than a terminal can page, short messages, and dropped input. Where nothing may happen, a test
// waits until the link has handled all it was given (Idle) and then looks.
#include "radiomanager/core/packet_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/reply_pages.h"
#include "radiomanager/core/short_message_queue.h"
#include "radiomanager/tests/packed_order.h"
#include "shared/back_office.h"
#include "shared/exchange_cycle.h"
#include "testsupport/eventually.h"
#include "testsupport/local_time_at.h"
#include "testsupport/temp_folder.h"
#include "vysdk_stub/stub_control.h"

namespace radiomanager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

using testsupport::Eventually;

// Fixed local time, 2026-12-17 09:08:07, so the tests can spell out the bytes 26, 12, 17, 9, 8, 7
// in a power-on answer and "26-12-17 09:08" in a queued short message.
std::tm FixedTime() {
  return testsupport::LocalTimeAt(2026, 12, 17, 9, 8, 7);
}

// Each test plays both ends of the link: stub commands stand for the terminals, and Reply() stands
// for the back office. The link's callbacks fill posted_, requests_, notices_ and rows_ under
// mutex_, and the test reads copies. StartLink() is left to the test, which may first swap the
// clock or the back office's window handle, because the context is filled there.
class PacketLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.MessagesIn(temp_.path());
    back_office_ = platform::MessageWindow::Create();
    back_office_handle_ = back_office_->handle();
    fs::create_directories(exchange_);
    stub_.Reset();
    for (const char* line : {"station 1 COM1 0 105", "station 2 COM2 3 105"})
      ASSERT_TRUE(stub_.Command(line));
    std::string error;
    sdk_ = DeviceSdk::Load(
        fs::path(VYSDK_STUB_PATH).parent_path(), 77,
        [this](Packet p) {
          // The library is loaded before a link exists, and packets that come while link_ is null
          // are dropped here.
          if (link_) link_->OnPacket(std::move(p));
        },
        &error);
    ASSERT_TRUE(sdk_) << error;
    // Rows 0 and 2 are both terminal 5 and differ only in station, 2 against 1. A lookup by
    // terminal number alone would therefore mark the wrong row and be caught.
    std::vector<TerminalEntry> entries(3);
    entries[0].number = "005", entries[0].id = 5, entries[0].station = 2;
    entries[1].number = "006", entries[1].id = 6, entries[1].station = 1;
    entries[2].number = "005", entries[2].id = 5, entries[2].station = 1;
    terminals_.Load(entries);
    messages_ = std::make_unique<ShortMessageQueue>(exchange_, *sdk_, platform::RealClock());
  }
  void TearDown() override {
    // The link goes first, because its context points at sdk_, terminals_ and messages_, and its
    // callbacks use the mutex and vectors. Those are declared after link_, so plain member
    // destruction would end them before the link.
    link_.reset();
    stub_.Reset();  // the library forgets our callback before the object goes
  }

  void StartLink(std::vector<std::uint8_t> stations = {1, 2}, int dev_id = 2) {
    PacketLinkContext c;
    c.exchange_folder = exchange_;
    c.sdk = sdk_.get();
    c.terminals = &terminals_;
    c.messages = messages_.get();
    c.clock = clock_;
    // The handle is loaded at each call instead of being copied once, and so follows a change of
    // back_office_handle_.
    c.back_office = [this] { return back_office_handle_.load(); };
    // The slot and its request text are stored under one lock, so Posted()[i] and Requests()[i]
    // belong to the same request.
    c.request_written = [this](int base, const std::string& request) {
      std::lock_guard lock(mutex_);
      posted_.push_back(base);
      requests_.push_back(request);
    };
    c.notice = [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      notices_.push_back(text);
    };
    c.row_changed = [this](int row) {
      std::lock_guard lock(mutex_);
      rows_.push_back(row);
    };
    // 7 + 6 + 7 bytes: the name field is 20 bytes wide.
    c.restaurant_name = [] { return std::string(7, ' ') + "Garden" + std::string(7, ' '); };
    c.dish_num_align = [] { return 1; };
    c.dev_id_setting = [dev_id] { return dev_id; };
    c.local_time = FixedTime;
    link_ = std::make_unique<PacketLink>(std::move(c), stations);
    link_->Start(0ms);
  }

  std::vector<int> Posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> Notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  // Searches a copy taken by Notices(), so mutex_ is not held during the count and the link's
  // callbacks are not kept waiting.
  std::size_t NoticesWith(const std::string& part) {
    const auto notices = Notices();
    return std::count_if(notices.begin(), notices.end(),
                         [&](const std::string& n) { return n.find(part) != std::string::npos; });
  }
  // Waits for at least n requests. A test that must rule out one too many waits with Settled() and
  // then checks the exact number.
  bool WaitPosted(std::size_t n) {
    return Eventually([&] { return Posted().size() >= n; });
  }
  // Once `packets` packets are handled: everything they and any reply handed in since caused is done.
  bool Settled(std::size_t packets = 0) {
    // The count is a running total for the link, not the packets since the last call: a test that
    // has sent three in all passes 3 again later. Replies are not packets, so after a Reply() it
    // is the Idle() half that does the waiting.
    return Eventually([&] { return link_->HandledPackets() >= packets && link_->Idle(); });
  }
  // The lParams of the WM_BACKOFFICE messages that reached the back office's window so far.
  std::vector<std::int64_t> BackOfficeMessages() {
    // Reading takes the messages out of the window, so a second call returns only those that came
    // since the first.
    std::vector<std::int64_t> lparams;
    while (const auto m = back_office_->TryReceive()) {
      EXPECT_EQ(m->message, shared::WM_BACKOFFICE);
      lparams.push_back(m->lparam);
    }
    return lparams;
  }
  // The back office's answer on slot `base`.
  void Reply(int base, const std::vector<std::string>& lines) {
    // The reply file has to be complete before the link is told, since OnReplyReady() passes only
    // the slot number and the link finds the text on disk.
    ASSERT_TRUE(shared::WriteReply(exchange_, base, lines));
    link_->OnReplyReady(base);
  }
  // Filters by terminal number and first byte only. Terminal 5 exists at two stations and packets
  // through either count here, so tests that care also check `base`.
  std::vector<vysdk_stub::SentPacket> SentTo(int terminal, char first) {
    std::vector<vysdk_stub::SentPacket> out;
    for (auto& p : stub_.Sent()) {
      if (p.terminal == terminal && !p.bytes.empty() && p.bytes[0] == static_cast<std::uint8_t>(first)) {
        out.push_back(p);
      }
    }
    return out;
  }
  bool WaitSent(int terminal, char first, std::size_t n) {
    return Eventually([&] { return SentTo(terminal, first).size() >= n; });
  }

  testsupport::TempFolder temp_{"vy-link"};
  testsupport::ScopedEnv env_;
  std::unique_ptr<platform::MessageWindow> back_office_;
  // Atomic, since the link reads it through its callback while the test thread may write it.
  std::atomic<platform::Hwnd> back_office_handle_{0};
  // Initialised from temp_, so it must stay declared after it.
  fs::path exchange_ = temp_.path() / "TXT";
  vysdk_stub::StubControl stub_{VYSDK_STUB_PATH, true};
  // Real time unless a test waits out the 45 s on the manual clock; the short pauses then run in real
  // time, far from any time-out.
  platform::Clock* clock_ = &platform::RealClock();
  // Declared before link_, so a link that runs on this clock ends before the clock does.
  platform::ManualClock manual_;
  std::unique_ptr<DeviceSdk> sdk_;
  TerminalTable terminals_;
  std::unique_ptr<ShortMessageQueue> messages_;
  std::unique_ptr<PacketLink> link_;
  std::mutex mutex_;
  std::vector<int> posted_;
  std::vector<std::string> requests_;
  std::vector<std::string> notices_;
  std::vector<int> rows_;
};

TEST_F(PacketLinkTest, PowerOnIsAnsweredAndItsReplySendsNoPage) {
  StartLink();
  // Station 2, terminal 5, which is row 0 of the terminal table.
  ASSERT_TRUE(stub_.Command("poweron 2 5"));
  ASSERT_TRUE(WaitPosted(1));
  EXPECT_THAT(Posted(), ElementsAre(2));
  EXPECT_EQ(Requests()[0], "KJ   005\r\n");
  // The request file is named after the slot, T2.TXT for station 2, and the message to the window
  // carries the same number as its lParam.
  EXPECT_EQ(*platform::ReadWholeFile(exchange_ / "T2.TXT"), "KJ   005\r\n");
  EXPECT_THAT(BackOfficeMessages(), ElementsAre(2));
  EXPECT_FALSE(link_->Outstanding(2)) << "a power-on awaits no reply";
  const auto q = SentTo(5, 'Q');
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].base, 2);
  // 'Q', then year less 2000, month, day, hour, minute and second from FixedTime(). The 20 bytes
  // of the name and a closing byte of 1 follow.
  Bytes expected = {'Q', 26, 12, 17, 9, 8, 7};
  const std::string name = std::string(7, ' ') + "Garden" + std::string(7, ' ');
  expected.insert(expected.end(), name.begin(), name.end());
  expected.push_back(1);
  EXPECT_EQ(q[0].bytes, expected);
  EXPECT_TRUE(terminals_.Snapshot()[0].powered);
  EXPECT_FALSE(terminals_.Snapshot()[2].powered) << "same number at another station";

  // The answer to a power-on is still stored as the terminal's page file, each line padded to 20
  // bytes (8 + 12 and 2 + 18). Only the 'U' page is left out, and the absence check is sound only
  // after Settled().
  Reply(2, {"KJ   005", "ok"});
  ASSERT_TRUE(Settled());
  EXPECT_EQ(platform::ReadWholeFile(PageFile(exchange_, 5)),
            "KJ   005" + std::string(12, ' ') + "\r\nok" + std::string(18, ' ') + "\r\n");
  EXPECT_TRUE(SentTo(5, 'U').empty());
}

TEST_F(PacketLinkTest, TwoPacketsAtOnceEachGetTheirOwnRequestAndReply) {
  StartLink();
  ASSERT_TRUE(stub_.Command("text 1 5 3 KT   005\\r\\nA01 4\\r\\n"));
  ASSERT_TRUE(stub_.Command("text 1 6 3 KT   006\\r\\nA02 2\\r\\n"));
  ASSERT_TRUE(stub_.Command("text 2 5 3 KT   005\\r\\nB01 1\\r\\n"));
  // All three count as handled although only two requests are out: the second for station 1 has
  // been taken in and waits as a queued note.
  ASSERT_TRUE(Settled(3));
  // Station 1 holds its second request until the first is answered; station 2 goes on meanwhile.
  EXPECT_THAT(Posted(), ::testing::UnorderedElementsAre(1, 2));
  EXPECT_THAT(BackOfficeMessages(), ::testing::UnorderedElementsAre(1, 2));
  EXPECT_TRUE(link_->Outstanding(1));
  EXPECT_EQ(link_->QueuedNotes(), 1u);
  // Answering slot 1 does two things: it sends terminal 5 its page and lets the held request of
  // terminal 6 go out on the same slot.
  Reply(1, {"KT   005", "1 opened", "table A01"});
  ASSERT_TRUE(WaitPosted(3));
  EXPECT_EQ(Posted()[2], 1);
  EXPECT_EQ(Requests()[2], "KT   006\r\nA02 2\r\n");
  // The two earlier messages were taken out by the call above, so only the one for the released
  // request is left.
  EXPECT_THAT(BackOfficeMessages(), ElementsAre(1));
  ASSERT_TRUE(WaitSent(5, 'U', 1));
  const auto page = SentTo(5, 'U')[0];
  EXPECT_EQ(page.base, 1);
  // Page head: 'U', the request's kind 3, one page in all, page number 1.
  EXPECT_EQ((Bytes(page.bytes.begin(), page.bytes.begin() + 4)), (Bytes{'U', 3, 1, 1}));
  // The reply has three lines, but the first only names the request and is not sent. Two lines of
  // 20 bytes remain after the 4-byte head.
  EXPECT_EQ(page.bytes.size(), 4u + 2 * 20);
  Reply(1, {"KT   006", "1 opened"});
  ASSERT_TRUE(WaitSent(6, 'U', 1));
}

TEST_F(PacketLinkTest, PowerOnIsNotAwaitedSoARequestAMillisecondLaterGoesOutAtOnce) {
  StartLink();
  ASSERT_TRUE(stub_.Command("poweron 1 6"));
  ASSERT_TRUE(stub_.Command("text 1 6 3 ZDCX 006\\r\\nA01\\r\\n"));
  // Both requests use slot 1, and no reply is given between them. Had the power-on held the slot,
  // the second would not be posted yet.
  ASSERT_TRUE(WaitPosted(2));
  EXPECT_EQ(Requests()[0], "KJ   006\r\n");
  EXPECT_EQ(Requests()[1], "ZDCX 006\r\nA01\r\n");
  EXPECT_TRUE(link_->Outstanding(1));
  Reply(1, {"ZDCX 006", "bill"});
  ASSERT_TRUE(Settled(2));
  // The one reply belongs to the awaited ZDCX request, so exactly one page goes out, with that
  // request's kind 3 in its second byte.
  ASSERT_EQ(SentTo(6, 'U').size(), 1u);
  EXPECT_EQ(SentTo(6, 'U')[0].bytes[1], 3);
  EXPECT_FALSE(link_->Outstanding(1));
}

TEST_F(PacketLinkTest, UnawaitedRequestAndPageRequestBetweenARequestAndItsReply) {
  StartLink();
  // No reply has been stored yet in this test, so the folder for page files and the page file
  // itself are made by hand.
  fs::create_directories(SwapFolder(exchange_));
  ASSERT_TRUE(shared::WriteExchangeFile(PageFile(exchange_, 5), "head\r\none\r\n"));
  ASSERT_TRUE(stub_.Command("text 1 5 3 ZDCX 005\\r\\nA01\\r\\n"));
  ASSERT_TRUE(WaitPosted(1));
  ASSERT_TRUE(stub_.Command("text 1 5 21 CPCC 005\\r\\nA01\\r\\n"));
  // Terminal 5 at station 1 asks for page 1 under kind 9. The answer comes from the page file,
  // past its head line, and carries kind 9, while the ZDCX request on the same slot stays
  // outstanding.
  ASSERT_TRUE(stub_.Command("page 1 5 9 1"));
  // Three handled: the ZDCX request, the CPCC request now held behind it, and the page request.
  ASSERT_TRUE(Settled(3));
  ASSERT_EQ(SentTo(5, 'U').size(), 1u);
  EXPECT_EQ(SentTo(5, 'U')[0].bytes, (Bytes{'U', 9, 1, 1, 'o', 'n', 'e'}));
  EXPECT_THAT(Posted(), ElementsAre(1)) << "a page request is answered, not notified";
  Reply(1, {"ZDCX 005", "bill"});
  ASSERT_TRUE(WaitSent(5, 'U', 2));
  EXPECT_EQ(SentTo(5, 'U')[1].bytes[1], 3) << "the reply keeps its request's kind";
  ASSERT_TRUE(WaitPosted(2));
  EXPECT_EQ(Requests()[1], "CPCC 005\r\nA01\r\n");
  EXPECT_FALSE(link_->Outstanding(1)) << "kind 21 awaits no reply";
  Reply(1, {"CPCC 005"});
  // Still three packets in total, so this waits for the link to go idle after the reply. Only then
  // does an unchanged count of two pages prove that none was sent.
  ASSERT_TRUE(Settled(3));
  EXPECT_EQ(SentTo(5, 'U').size(), 2u) << "kind 21 gets no page";
}

TEST_F(PacketLinkTest, UnansweredRequestFreesItsSlotAfter45SecondsAndALateReplyStillGoesOut) {
  // Must come before StartLink(), which copies the clock pointer into the link's context.
  clock_ = &manual_;
  StartLink();
  ASSERT_TRUE(stub_.Command("text 1 5 3 KT   005\\r\\n"));
  ASSERT_TRUE(WaitPosted(1));
  ASSERT_TRUE(stub_.Command("text 1 6 3 KT   006\\r\\n"));
  ASSERT_TRUE(Settled(2));
  ASSERT_EQ(Posted().size(), 1u);
  // One second short of the limit: the request of terminal 6 must still be held. The next second
  // makes it 45 and frees the slot.
  manual_.Advance(44s);  // returns once the notifier has seen the time
  ASSERT_TRUE(Settled(2));
  ASSERT_EQ(Posted().size(), 1u);
  manual_.Advance(1s);
  ASSERT_TRUE(WaitPosted(2));
  // This BO_SLOT belongs to the request outstanding now; one more finds none outstanding and goes to
  // the terminal notified last.
  Reply(1, {"KT   006", "late"});
  ASSERT_TRUE(WaitSent(6, 'U', 1));
  Reply(1, {"KT   006", "later"});
  ASSERT_TRUE(WaitSent(6, 'U', 2));
  // Terminal 5 timed out, and neither reply may reach it even though its request was the first on
  // this slot.
  EXPECT_TRUE(SentTo(5, 'U').empty());
}

TEST_F(PacketLinkTest, BackOfficeWhoseWindowIsGoneEndsEachWaitAtOnce) {
  clock_ = &manual_;                                                  // no 45 s pass on their own
  // The temporary window is destroyed at the end of this statement, which leaves the number of a
  // window that no longer exists.
  back_office_handle_ = platform::MessageWindow::Create()->handle();  // bound and gone again
  StartLink();
  ASSERT_TRUE(stub_.Command("text 1 5 3 KT   005\\r\\n"));
  ASSERT_TRUE(stub_.Command("text 1 6 3 KT   006\\r\\n"));
  // No reply is given and the manual clock stands still, so the second request can only go out
  // because the first wait ended by itself.
  ASSERT_TRUE(WaitPosted(2));
  // Both requests use the file of slot 1, and the second has replaced the first.
  EXPECT_EQ(*platform::ReadWholeFile(exchange_ / "T1.TXT"), "KT   006\r\n");
  ASSERT_TRUE(Settled(2));
  EXPECT_FALSE(link_->Outstanding(1));
  EXPECT_EQ(NoticesWith("后台程序没有运行"), 2u);
}

TEST_F(PacketLinkTest, LoginReplyNamesTheOperator) {
  StartLink();
  ASSERT_TRUE(stub_.Command("text 1 5 1 DL   005\\r\\n0001 pw\\r\\n"));
  ASSERT_TRUE(WaitPosted(1));
  Reply(1, {"DL   005", "1 Wang"});
  // Row 2 is terminal 5 at station 1. Of the reply line "1 Wang" the part after the first blank
  // becomes the operator's name, and the login marks the row as powered without a power-on packet.
  // Row 0, the same number at station 2, stays untouched.
  ASSERT_TRUE(Eventually([&] { return terminals_.Snapshot()[2].name_known; }));
  EXPECT_EQ(terminals_.Snapshot()[2].operator_name, "Wang");
  EXPECT_TRUE(terminals_.Snapshot()[2].powered);
  EXPECT_FALSE(terminals_.Snapshot()[0].name_known);
}

TEST_F(PacketLinkTest, MachineNumberFollowsTheSetting) {
  // With setting 0 the ten-character machine number is taken out of the login. It was all its line
  // held, so the line goes too and only the head is left.
  StartLink({1}, 0);
  ASSERT_TRUE(stub_.Command("text 1 5 1 DL   005\\r\\n1234567890\\r\\n"));
  ASSERT_TRUE(WaitPosted(1));
  EXPECT_EQ(Requests()[0], "DL   005\r\n");
}

TEST_F(PacketLinkTest, PackedOrderBecomesTheOrderRequest) {
  StartLink();
  const std::string record = testing::PackedOrderRecord();
  ASSERT_TRUE(stub_.Command("order 1 5 " + vysdk_stub::StubControl::ToHex(record)));
  // Bytes 'T' and 8 followed by four that are no packed order: the packet is handled and reported
  // in a notice, but no request is written and nothing is queued.
  ASSERT_TRUE(stub_.Command("raw 1 5 54080000FFFF"));  // a kind 8 that does not unpack
  ASSERT_TRUE(Settled(2));
  ASSERT_EQ(Posted().size(), 1u);
  const auto lines = platform::SplitLines(Requests()[0]);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "DC   005");
  // 82 bytes of fixed columns plus the name width of 10 that the record gives.
  EXPECT_EQ(lines[2].size(), 92u);
  EXPECT_EQ(link_->QueuedNotes(), 0u);
  EXPECT_EQ(NoticesWith("点菜单无法解包"), 1u);
}

TEST_F(PacketLinkTest, DroppedInputAndUnwritableRequestFile) {
  StartLink();
  EXPECT_FALSE(link_->OnPacket({3, 5, {'P'}})) << "station not in the list";
  EXPECT_FALSE(link_->OnPacket({1, 5, {}}));
  EXPECT_TRUE(link_->OnPacket({1, 5, {'T', 3}}));  // accepted, then dropped as too short
  // A folder of that name stands where the file should go, so the write for slot 1 fails while
  // station 2 works as usual.
  fs::create_directories(exchange_ / "T1.TXT");    // the request file cannot be written
  ASSERT_TRUE(stub_.Command("text 1 5 3 KT   005\\r\\n"));
  ASSERT_TRUE(stub_.Command("text 2 5 3 KT   005\\r\\n"));
  // The two packets that OnPacket() refused are not among these three: the short one and the two
  // texts.
  ASSERT_TRUE(Settled(3));
  EXPECT_THAT(Posted(), ElementsAre(2));
  EXPECT_THAT(BackOfficeMessages(), ElementsAre(2)) << "nothing announced for slot 1";
  // A request that could not be written must not hold its slot, or the station would wait for a
  // reply to something the back office was not told of.
  EXPECT_FALSE(link_->Outstanding(1));
  EXPECT_EQ(NoticesWith("T1.TXT写入失败: " + (exchange_ / "T1.TXT").string()), 1u);
  link_->OnReplyReady(4);  // no such slot: ignored
}

// A reply longer than a terminal can page: the count byte stops at 255 pages and the page file holds
// those pages; a reply over the read limit is cut first. Both are reported.
TEST_F(PacketLinkTest, RepliesBeyondWhatATerminalCanPage) {
  const std::size_t limit = shared::ProgramRules(shared::ExchangeProgram::kRadioManager, 1).max_reply_bytes;
  // The page count leaves out the head line: 1999 lines at seven a page fill 285 pages and leave
  // four lines for a 286th.
  std::string many_lines = "ZDCX 005\r\n";  // 2000 lines of 20 bytes: 286 pages, 44 KB
  for (int i = 1; i < 2000; ++i) many_lines += std::string(20, 'a' + i % 26) + "\r\n";
  std::string huge = "ZDCX 005\r\n";  // 15 MiB of lines of 78 bytes, each 4 page lines
  while (huge.size() < (15u << 20)) huge += std::string(78, 'b') + "\r\n";
  // The head takes 10 bytes and gives one page line. Each further 80 bytes, 78 characters and a
  // line end, give four page lines of 20, 20, 20 and 18 characters; a line cut by the limit is
  // left out of the sum.
  const std::size_t lines_within_limit = 1 + (limit - 10) / 80 * 4;
  const struct {
    const char* name;
    const std::string& reply;
    std::size_t pages;  // the reply makes, before the cut to 255
    bool cut;
  } cases[] = {
      {"2000 lines", many_lines, 286, false},
      {"15 MiB", huge, (lines_within_limit - 2) / 7 + 1, true},
  };
  StartLink();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases run on one link and the stub keeps what it has sent, so each case counts on from
    // the totals it finds.
    const std::size_t pages_before = SentTo(5, 'U').size();
    const std::size_t posted_before = Posted().size();
    ASSERT_TRUE(stub_.Command("text 1 5 3 ZDCX 005\\r\\nA01\\r\\n"));
    ASSERT_TRUE(WaitPosted(posted_before + 1));
    // Written as raw bytes under the slot's reply name, because Reply() takes separate lines and
    // these texts are built whole.
    ASSERT_TRUE(shared::WriteExchangeFile(exchange_ / "R1.TXT", c.reply));
    link_->OnReplyReady(1);
    ASSERT_TRUE(WaitSent(5, 'U', pages_before + 1));
    const auto page = SentTo(5, 'U').back();
    EXPECT_EQ((Bytes(page.bytes.begin(), page.bytes.begin() + 4)), (Bytes{'U', 3, 255, 1}));
    EXPECT_EQ(platform::SplitLines(*platform::ReadWholeFile(PageFile(exchange_, 5))).size(),
              kMaxPageFileLines);
    ASSERT_TRUE(stub_.Command("page 1 5 3 255"));
    ASSERT_TRUE(WaitSent(5, 'U', pages_before + 2));
    EXPECT_EQ(SentTo(5, 'U').back().bytes.size(), 4u + 7 * 20) << "the last page a terminal can ask for";
    // The notice names the full number of pages, not the 255 that can be reached. The two cases
    // differ in that number, so each finds just its own notice.
    EXPECT_EQ(NoticesWith("的回复共 " + std::to_string(c.pages) + " 页"), 1u);
    EXPECT_EQ(NoticesWith("R1.TXT 超过 " + std::to_string(limit) + " 字节"), c.cut ? 1u : 0u);
  }
}

TEST_F(PacketLinkTest, ShortMessagesAreQueuedAndHandedOutWithAFailedSend) {
  StartLink();
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_GE(messages_->Append({"001", 5, text}, FixedTime()), 1);
  }
  EXPECT_EQ(*platform::ReadWholeFile(messages_->QueueFile(5)),
            "26-12-17 09:08001first\r\n26-12-17 09:08001second\r\n26-12-17 09:08001third\r\n");
  // Fails one send only. The first message is hit and the second still goes out, so a failure does
  // not end the run.
  ASSERT_TRUE(stub_.Command("fail SendData 1"));
  // For kind 30 the last number is how many messages are wanted: two of the three queued.
  ASSERT_TRUE(stub_.Command("page 1 5 30 2"));
  // The stub lists the failed send as well, which is why two packets show up although one message
  // was not delivered.
  ASSERT_TRUE(WaitSent(5, 'U', 2));
  const auto pages = SentTo(5, 'U');
  ASSERT_EQ(pages[0].bytes.size(), 41u);
  EXPECT_EQ((Bytes(pages[1].bytes.begin(), pages[1].bytes.begin() + 4)), (Bytes{'U', 30, 2, 2}));
  EXPECT_EQ(std::string(pages[1].bytes.begin() + 4, pages[1].bytes.begin() + 24), "26-12-17 09:08001sec");
  ASSERT_TRUE(Eventually([&] { return messages_->Count(5) == 2; }));
  // The failed first message stays queued, before the one never asked for.
  const auto left = platform::SplitLines(*platform::ReadWholeFile(messages_->QueueFile(5)));
  EXPECT_THAT(left, ElementsAre("26-12-17 09:08001first", "26-12-17 09:08001third"));
  const auto records = stub_.Records();
  EXPECT_NE(std::find(records.begin(), records.end(), "SetSMS 5 2"), records.end());

  // From DX.TXT, as the back office writes it.
  ASSERT_TRUE(shared::WriteExchangeFile(exchange_ / "DX.TXT", "  1 007 hello\r\n"));
  ASSERT_TRUE(messages_->QueueFromExchange(FixedTime()));
  EXPECT_EQ(*platform::ReadWholeFile(messages_->QueueFile(7)), "26-12-17 09:08  1hello\r\n");
  // No text and no line end: the message is queued all the same.
  ASSERT_TRUE(shared::WriteExchangeFile(exchange_ / "DX.TXT", "001 008 "));
  ASSERT_TRUE(messages_->QueueFromExchange(FixedTime()));
  EXPECT_EQ(messages_->Count(8), 1);
}

TEST_F(PacketLinkTest, LibraryStartFailuresAndBoundedOutputs) {
  std::string error;
  EXPECT_FALSE(DeviceSdk::Load(exchange_, 1, {}, &error)) << "no library in that folder";
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(stub_.Command("fail InitVYSDK 1"));
  EXPECT_FALSE(DeviceSdk::Load(fs::path(VYSDK_STUB_PATH).parent_path(), 1, {}, &error));
  EXPECT_EQ(error, "InitVYSDK 返回 0, 设备库没有启动");
  // The version text is held to the room given; a silent station has none.
  EXPECT_EQ(sdk_->SendCMD(1, kSdkCmdVersion, {}, 5), (std::optional<Bytes>(Bytes{'Q', 'F', '7', '2', '_'})));
  EXPECT_EQ(sdk_->StationVersion(1), "QF72_STD105");
  // SetUp() gave the stub stations 1 and 2 only, so 7 does not answer.
  EXPECT_FALSE(sdk_->StationVersion(7));
}

TEST_F(PacketLinkTest, StopWakesAndJoinsEveryThread) {
  StartLink({1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(stub_.Command("text 1 5 3 KT   005\\r\\n"));
  ASSERT_TRUE(WaitPosted(1));
  // Slot 1 has an unanswered request with most of its 45 s ahead on the real clock. Stopping
  // within one second shows that the wait is broken off, not sat out.
  const auto started = std::chrono::steady_clock::now();
  link_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace radiomanager
