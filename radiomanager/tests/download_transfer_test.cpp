/*
 * Runs DownloadTransfer against scripted terminals in virtual time and checks what it sends, when,
 * and what it posts. A run looks for its terminals with V, moves those on another station's
 * channel over when it may, sends the tables as X blocks to all terminals at once and closes with
 * a Z for each terminal it found. Most tests set up terminals, let RunToEnd carry one plan through
 * and then read the radio's record and the posted messages. Because waits are virtual, times are
 * compared exactly and not within a tolerance.
 */
#include "radiomanager/core/download_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "radiomanager/tests/fake_radio.h"
#include "testsupport/temp_folder.h"

namespace radiomanager {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeRadio;
using testing::FakeTerminal;

// One message as the transfer posts it. For messages about a terminal, wparam is its row in the
// plan; for station failures it is the station number.
struct Posted {
  std::uint32_t message;
  std::int64_t wparam;
  std::int64_t lparam;
  bool operator==(const Posted&) const = default;
};

// Here the transfer stands without a page: its poster just stores the messages. One transfer
// object lives through the whole test, so tests that call RunToEnd more than once also show that a
// run leaves nothing behind for the next.
class DownloadTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetAutoAdvance(true);
    radio_.deliver = [this](const Packet& p) { transfer_.OnPacket(p); };
    radio_.station_channel = {{1, 3}, {2, 5}};
    radio_.home_channel = radio_.station_channel;
    transfer_.Start();
  }

  // A packed table of `records` units of `unit` bytes, unit i filled with the letter 'a' + i % 26.
  fs::path Table(int code, int records, int unit = 12) {
    // The packed file's head: record count in two bytes, high byte first, then the unit size. 25
    // units of 12 give 3 + 300 bytes.
    std::string bytes = {static_cast<char>(records >> 8), static_cast<char>(records),
                         static_cast<char>(unit)};
    for (int i = 0; i < records; ++i)
      bytes.append(static_cast<std::size_t>(unit), static_cast<char>('a' + i % 26));
    const fs::path path = temp_.path() / ("table" + std::to_string(code));
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Returns the entry stored in the radio, not the local copy, so a test can change its behaviour
  // afterwards. Finish with the reference before adding the next terminal.
  FakeTerminal& AddTerminal(std::uint8_t id, int channel = 3) {
    FakeTerminal t;
    t.id = id;
    t.channel = channel;
    radio_.terminals.push_back(t);
    return radio_.terminals.back();
  }

  // All terminals are listed under station 1, whatever channel they listen on; rows follow the
  // order of the ids from 0. A test makes a terminal hard to reach through AddTerminal's channel,
  // not through the plan.
  DownloadPlan Plan(std::vector<DownloadTable> tables, std::vector<std::uint8_t> ids,
                    std::vector<std::uint8_t> stations = {1}, int channel = 3) {
    DownloadPlan plan;
    plan.station = 1;
    plan.channel = channel;
    plan.stations = std::move(stations);
    plan.tables = std::move(tables);
    int row = 0;
    for (std::uint8_t id : ids) {
      SelectedTerminal t;
      t.id = id;
      t.station = 1;
      t.row = row++;
      plan.terminals.push_back(t);
    }
    return plan;
  }

  void RunToEnd(DownloadPlan plan) {
    // The start time is taken before Run, so Elapsed covers the opening pause as well.
    // WaitRunEnded returns only when the run is over, after which messages and packets can be read
    // in full.
    start_ = clock_.Now();
    ASSERT_TRUE(transfer_.Run(std::move(plan)));
    transfer_.WaitRunEnded();
  }
  milliseconds Elapsed() const { return std::chrono::duration_cast<milliseconds>(clock_.Now() - start_); }

  std::vector<Posted> Messages() {
    // Messages are posted from the transfer's side while the test reads, so both take the lock and
    // the test gets a copy.
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::vector<std::uint32_t> Kinds() {
    std::vector<std::uint32_t> out;
    for (auto& p : Messages()) {
      // Progress messages in a row count as one, so a test can state the order of messages without
      // depending on the number of blocks.
      if (p.message != kDownloadProgress || out.empty() || out.back() != kDownloadProgress)
        out.push_back(p.message);
    }
    return out;
  }
  // The X packets as (code, number) pairs.
  std::vector<std::pair<int, int>> Blocks() {
    std::vector<std::pair<int, int>> out;
    // Bytes 4 and 5 are the block number, high byte first, counted from 1; byte 7 is the table
    // code.
    for (auto& r : radio_.Sent('X')) out.emplace_back(r.bytes[7], (r.bytes[4] << 8) | r.bytes[5]);
    return out;
  }

  testsupport::TempFolder temp_{"vy-download"};
  platform::ManualClock clock_;
  FakeRadio radio_{clock_};
  std::mutex mutex_;
  std::vector<Posted> posted_;
  // Declared after the radio, the clock, the mutex and the message list that it uses, so it is
  // destroyed before them.
  DownloadTransfer transfer_{radio_, clock_, [this](std::uint32_t m, std::int64_t w, std::int64_t l) {
                               std::lock_guard lock(mutex_);
                               posted_.push_back({m, w, l});
                             }};
  platform::Clock::TimePoint start_;
};

TEST_F(DownloadTransferTest, TwentyFiveRecordsAtTenPerBlockGoOutAsThreeBlocksInTheirTime) {
  AddTerminal(7);
  RunToEnd(Plan({{2, Table(2, 25), 10}}, {7}));

  const auto xs = radio_.Sent('X');
  ASSERT_EQ(xs.size(), 13u) << "3 blocks, then the last one 10 times more";
  for (int i = 0; i < 3; ++i) {
    const auto& b = xs[static_cast<std::size_t>(i)].bytes;
    // Blocks go to 255, every terminal of the station, so a table is sent once however many
    // terminals take it.
    EXPECT_EQ(xs[static_cast<std::size_t>(i)].terminal, 255);
    // Bytes 2 and 3 hold the number of blocks, 3, and byte 8 the units in this block: 25 records
    // at 10 give 10, 10 and 5. The sizes follow as 9 + 120 and 9 + 60 bytes.
    EXPECT_THAT(std::vector<int>(b.begin(), b.begin() + 9),
                ElementsAre('X', 1, 0, 3, 0, i + 1, 0xFF, 2, i < 2 ? 10 : 5));
    EXPECT_EQ(b.size(), 9u + (i < 2 ? 120u : 60u));
  }
  // The last block has units 20 to 24; 'a' + 20 is 'u'.
  EXPECT_EQ(std::string(xs[2].bytes.begin() + 9, xs[2].bytes.end()),
            std::string(12, 'u') + std::string(12, 'v') + std::string(12, 'w') + std::string(12, 'x') +
                std::string(12, 'y'));
  // 1000 ms pause, 1500 ms on the first block, 300 ms on each other block and on the ten resends.
  EXPECT_EQ(Elapsed(), milliseconds(1000 + 1500 + 2 * 300 + 10 * 300));
  EXPECT_EQ(xs[0].at - start_, milliseconds(1000));

  EXPECT_THAT(radio_.Sent('V')[0].bytes, ElementsAre('V', 1, 1, 0, 1, 0, 7, 1, 2));
  EXPECT_THAT(radio_.Sent('Z')[0].bytes, ElementsAre('Z', 1, 1, 0, 1, 0, 7, 1, 2));
  EXPECT_THAT(Kinds(), ElementsAre(kDownloadOnline, kDownloadSearched, kDownloadProgress, kDownloadFinished));
  // Row 0, with 1 for a terminal that answered; one that stays silent is posted with 0.
  EXPECT_EQ(Messages()[0], (Posted{kDownloadOnline, 0, 1}));
  EXPECT_TRUE(transfer_.Terminals()[0].result);
  // The device settings are changed for the run and changed again at its end, after the retries of
  // the blocks, so the order of the four calls matters.
  EXPECT_THAT(radio_.Calls(),
              ElementsAre("SetRetryTimes 1", "SetUpdateFlag 1", "SetRetryTimes 5", "SetUpdateFlag 0"));
  const auto progress = transfer_.Progress();
  EXPECT_EQ(progress.block, 3);
  EXPECT_EQ(progress.blocks, 3);
}

TEST_F(DownloadTransferTest, DishTableWaitsFiveSecondsOnItsFirstBlock) {
  AddTerminal(7);
  RunToEnd(Plan({{1, Table(1, 2, 181), 1}}, {7}));
  const auto xs = radio_.Sent('X');
  ASSERT_GE(xs.size(), 2u);
  // One unit per block: 9 + 181 bytes.
  EXPECT_EQ(xs[0].bytes.size(), 190u);
  EXPECT_EQ(xs[1].at - xs[0].at, milliseconds(5000));
}

TEST_F(DownloadTransferTest, AnEmptyTableIsAnnouncedOnceAndElevenTimesWhenLast) {
  AddTerminal(7);
  RunToEnd(Plan({{3, Table(3, 0), 5}, {2, Table(2, 1), 10}, {8, Table(8, 0), 4}}, {7}));
  const auto xs = radio_.Sent('X');
  // An empty table still takes one packet, with 0 blocks, block number 1 and 0 units. As the last
  // table it is also repeated ten times like any last block, giving 11.
  ASSERT_EQ(xs.size(), 1u + 1u + 11u);
  EXPECT_THAT(xs[0].bytes, ElementsAre('X', 1, 0, 0, 0, 1, 0xFF, 3, 0));
  for (std::size_t i = 2; i < xs.size(); ++i)
    EXPECT_THAT(xs[i].bytes, ElementsAre('X', 1, 0, 0, 0, 1, 0xFF, 8, 0));
  // An empty table's packet is waited for like a first block, 1500 ms.
  EXPECT_EQ(xs[1].at - xs[0].at, milliseconds(1500));
  EXPECT_EQ(xs[3].at - xs[2].at, milliseconds(1500));
  EXPECT_EQ(xs[4].at - xs[3].at, milliseconds(300)) << "resends at the end wait the block time";
}

TEST_F(DownloadTransferTest, ABlockRequestTakesTheSenderBackToAnEarlierTable) {
  FakeTerminal& t = AddTerminal(7);
  // While code 5 is going out the terminal asks for block index 1 (block 2) of code 2.
  t.asks.push_back({5, 1, 2, 1});
  RunToEnd(Plan({{2, Table(2, 25), 10}, {5, Table(5, 7, 22), 5}}, {7}));
  const auto blocks = Blocks();
  ASSERT_GE(blocks.size(), 9u);
  // After the request the sender does not just repeat the one block. It goes on from there: block
  // 3 of code 2, then code 5 from its first block again.
  EXPECT_THAT(std::vector(blocks.begin(), blocks.begin() + 8),
              ElementsAreArray(std::vector<std::pair<int, int>>{
                  {2, 1}, {2, 2}, {2, 3}, {5, 1}, {2, 2}, {2, 3}, {5, 1}, {5, 2}}));
  EXPECT_EQ(transfer_.Terminals()[0].resends, 1);
  EXPECT_THAT(Messages(), ::testing::Contains(Posted{kDownloadResend, 0, 0}));
}

TEST_F(DownloadTransferTest, ABlockRequestBeyondItsTableIsIgnored) {
  FakeTerminal& t = AddTerminal(7);
  t.asks.push_back({2, 1, 2, 3});   // code 2 has blocks 0..2 only
  t.asks.push_back({2, 2, 9, 0});   // an unknown code means the current table; 0 is fine there
  t.asks.push_back({2, 3, 4, 70});  // and a code not in the run with a large index
  RunToEnd(Plan({{2, Table(2, 25), 10}}, {7}));
  const auto blocks = Blocks();
  ASSERT_GE(blocks.size(), 4u);
  // The request for index 3 is dropped, since 25 records make three blocks, and block 2 follows as
  // usual. The one with code 9 falls back to the current table and restarts it at block 1. The
  // last is dropped too, so the run ends after block 3.
  EXPECT_THAT(std::vector(blocks.begin(), blocks.begin() + 5),
              ElementsAreArray(std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {2, 1}, {2, 2}, {2, 3}}));
  EXPECT_EQ(blocks.size(), 5u + 10u);
}

TEST_F(DownloadTransferTest, LateAnswersOfAnotherTerminalDoNotCount) {
  AddTerminal(7);
  FakeTerminal& silent = AddTerminal(8);
  silent.answers_start = false;
  // Terminal 7 answers every handshake again, also those asked of terminal 8.
  radio_.on_send = [this](const testing::SentRecord& r) {
    if (r.terminal == 8 && (r.bytes[0] == 'V' || r.bytes[0] == 'Z')) {
      // W answers V and [ answers Z. The forged packets are well formed but come from terminal 7,
      // so only the sender's id tells them apart from the awaited answer.
      transfer_.OnPacket(
          Packet{1, 7, {static_cast<std::uint8_t>(r.bytes[0] == 'V' ? 'W' : '['), 1, 1, 0, 1, 0, 7, 1}});
    }
  };
  RunToEnd(Plan({{2, Table(2, 1), 10}}, {7, 8}));
  const auto terminals = transfer_.Terminals();
  EXPECT_TRUE(terminals[0].found);
  EXPECT_TRUE(terminals[0].result);
  EXPECT_FALSE(terminals[1].found);
  EXPECT_FALSE(terminals[1].result);
  // Terminal 7 answers the first V; terminal 8 is tried five times before it is given up.
  EXPECT_EQ(radio_.Sent('V').size(), 1u + 5u);
  EXPECT_EQ(Messages()[1], (Posted{kDownloadOnline, 1, 0}));
}

TEST_F(DownloadTransferTest, AnEndAnswerThatReportsFailureMarksTheTerminal) {
  FakeTerminal& t = AddTerminal(7);
  // Two ways to fail at the end: terminal 7 answers with result 0 after a single Z, terminal 9
  // does not answer and takes all five tries.
  t.end_result = 0;
  AddTerminal(9).answers_end = false;
  RunToEnd(Plan({{2, Table(2, 1), 10}}, {7, 9}));
  EXPECT_FALSE(transfer_.Terminals()[0].result);
  EXPECT_FALSE(transfer_.Terminals()[1].result);
  EXPECT_EQ(radio_.Sent('Z').size(), 1u + 5u);
}

TEST_F(DownloadTransferTest, NoChannelMoveWithOneStationOrWithoutAChannel) {
  AddTerminal(7, 5);  // listening on station 2's channel
  // A move needs a second station and a known channel. Each case takes one of them away, so
  // terminal 7 on channel 5 stays out of reach and no station command is sent.
  for (auto [stations, channel] :
       {std::pair{std::vector<std::uint8_t>{1}, 3}, std::pair{std::vector<std::uint8_t>{1, 2}, kNoChannel}}) {
    RunToEnd(Plan({{2, Table(2, 1), 10}}, {7}, stations, channel));
    EXPECT_TRUE(radio_.Commands().empty());
    EXPECT_EQ(Messages().back(), (Posted{kDownloadProgress, 0, 0})) << "no terminal online";
    EXPECT_TRUE(radio_.Sent('X').empty());
  }
}

TEST_F(DownloadTransferTest, TerminalsOnAnotherStationsChannelAreMovedOver) {
  AddTerminal(7);
  AddTerminal(8, 5);
  RunToEnd(Plan({{2, Table(2, 1), 10}}, {7, 8}, {1, 2}, 3));
  using C = FakeRadio::Command;
  // Station 2's channel is read, station 1 is set to that channel, 5, to reach the terminals
  // there, and a sync follows. The -1 stands for a command without an input byte.
  EXPECT_THAT(radio_.Commands(),
              ElementsAre(C{2, kSdkCmdGetChannel, -1}, C{1, kSdkCmdSetChannel, 5}, C{1, kSdkCmdSync, -1}));
  const auto switches = radio_.Sent(static_cast<char>(kCmdChannelSwitch));
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].terminal, 8);
  // The order carries the channel to come to, 3, which is the download channel and not the one the
  // terminal is on now. Terminal 7 was already found and gets no order.
  EXPECT_THAT(switches[0].bytes, ElementsAre(0x90, 3));
  const auto terminals = transfer_.Terminals();
  EXPECT_TRUE(terminals[1].switched);
  EXPECT_TRUE(terminals[1].found);
  EXPECT_TRUE(terminals[1].result);
  EXPECT_EQ(Kinds().back(), kDownloadFinished);
}

TEST_F(DownloadTransferTest, ASwitchAnswerCountsOnlyFromTheStationAndTerminalAsked) {
  AddTerminal(7);
  AddTerminal(8, 5).answers_switch = false;
  radio_.on_send = [this](const testing::SentRecord& r) {
    // The forged answers are sent for switch orders alone. Each is wrong in one respect, terminal
    // or station, so accepting either would end the five tries early.
    if (r.bytes[0] != kCmdChannelSwitch) return;
    transfer_.OnPacket(Packet{1, 7, {kChannelSwitchAnswer, 1}});  // another terminal
    transfer_.OnPacket(Packet{2, 8, {kChannelSwitchAnswer, 1}});  // another station
  };
  RunToEnd(Plan({{2, Table(2, 1), 10}}, {7, 8}, {1, 2}, 3));
  EXPECT_EQ(radio_.Sent(static_cast<char>(kCmdChannelSwitch)).size(), 5u);
  EXPECT_FALSE(transfer_.Terminals()[1].switched);
}

TEST_F(DownloadTransferTest, ChannelSwitchTriesWaitLongerEachTime) {
  AddTerminal(7);
  AddTerminal(8, 5).answers_switch = false;
  RunToEnd(Plan({{2, Table(2, 1), 10}}, {7, 8}, {1, 2}, 3));
  const auto switches = radio_.Sent(static_cast<char>(kCmdChannelSwitch));
  ASSERT_EQ(switches.size(), 5u);
  // The gaps are 120, 130, 140 and 150 ms.
  for (std::size_t n = 1; n < 5; ++n)
    EXPECT_EQ(switches[n].at - switches[n - 1].at, milliseconds(120 + 10 * (n - 1)));
  EXPECT_FALSE(transfer_.Terminals()[1].found);
  // Losing terminal 8 does not spoil the run for the terminal that was found.
  EXPECT_TRUE(transfer_.Terminals()[0].result);
}

TEST_F(DownloadTransferTest, StationCommandFailuresEndTheRunWithTheirMessage) {
  struct Case {
    int get, set;
    bool zero;
    int sync;
    Posted expected;
  };
  // get, set and sync are how many calls fail first. Ten failures end the run, nine do not: the
  // second case gets past the read on the tenth try and then fails at the set. The third has a set
  // that returns normally but answers zero, which counts as failed too.
  for (const Case& c : {Case{10, 0, false, 0, {kDownloadChannelReadFailed, 2, 0}},
                        Case{9, 10, false, 0, {kDownloadChannelSetFailed, 2, 0}},
                        Case{0, 0, true, 0, {kDownloadChannelSetFailed, 2, 0}},
                        Case{0, 0, false, 10, {kDownloadSyncFailed, 0, 0}}}) {
    radio_.failing_get_channel = c.get;
    radio_.failing_set_channel = c.set;
    radio_.set_channel_answers_zero = c.zero;
    radio_.failing_sync = c.sync;
    // The radio is shared by the cases; without this, terminal 8 would be there several times.
    radio_.terminals.clear();
    AddTerminal(8, 5);
    RunToEnd(Plan({{2, Table(2, 1), 10}}, {8}, {1, 2}, 3));
    EXPECT_EQ(Messages().back(), c.expected);
    EXPECT_TRUE(radio_.Sent('X').empty());
  }
}

TEST_F(DownloadTransferTest, StopDuringTheSearchEndsWithoutEndHandshake) {
  AddTerminal(7);
  AddTerminal(8).answers_start = false;
  radio_.on_send = [this](const testing::SentRecord& r) {
    // Stop comes while terminal 8 is being asked, so its other four tries are skipped. Terminal 7
    // was found but gets no Z, unlike a stop at a later stage.
    if (r.bytes[0] == 'V' && r.terminal == 8) transfer_.Stop();
  };
  RunToEnd(Plan({{2, Table(2, 1), 10}}, {7, 8}));
  EXPECT_EQ(radio_.Sent('V').size(), 2u);
  EXPECT_TRUE(radio_.Sent('Z').empty());
  EXPECT_EQ(Messages().back().message, kDownloadStopped);
}

TEST_F(DownloadTransferTest, StopDuringAChannelMoveStillEndsTheFoundTerminals) {
  AddTerminal(7);
  AddTerminal(8, 5).answers_switch = false;
  radio_.on_send = [this](const testing::SentRecord& r) {
    if (r.bytes[0] == kCmdChannelSwitch) transfer_.Stop();
  };
  RunToEnd(Plan({{2, Table(2, 1), 10}}, {7, 8}, {1, 2}, 3));
  EXPECT_EQ(radio_.Sent(static_cast<char>(kCmdChannelSwitch)).size(), 1u);
  // A stop does not skip the sync: it is still the last station command. The terminal already
  // found is then released with Z, and no table data goes out.
  EXPECT_EQ(radio_.Commands().back().command, kSdkCmdSync);
  ASSERT_EQ(radio_.Sent('Z').size(), 1u);
  EXPECT_EQ(radio_.Sent('Z')[0].terminal, 7);
  EXPECT_TRUE(radio_.Sent('X').empty());
  EXPECT_EQ(Messages().back().message, kDownloadStopped);
}

TEST_F(DownloadTransferTest, StopWhileSendingEndsAfterTheBlockInFlight) {
  AddTerminal(7);
  radio_.on_send = [this](const testing::SentRecord& r) {
    // Byte 5 is the low byte of the block number, so Stop is called as block 2 goes out. Block 3
    // and the ten resends are dropped, but the end handshake still takes place.
    if (r.bytes[0] == 'X' && r.bytes[5] == 2) transfer_.Stop();
  };
  RunToEnd(Plan({{2, Table(2, 25), 10}}, {7}));
  EXPECT_EQ(radio_.Sent('X').size(), 2u);
  EXPECT_EQ(radio_.Sent('Z').size(), 1u);
  EXPECT_EQ(Messages().back().message, kDownloadStopped);
  // The sender is ready for the next run.
  radio_.on_send = nullptr;
  RunToEnd(Plan({{2, Table(2, 1), 10}}, {7}));
  EXPECT_EQ(Messages().back().message, kDownloadFinished);
}

TEST_F(DownloadTransferTest, ShutdownEndsARunningTransfer) {
  AddTerminal(7);
  // With automatic advance off, the transfer stays in its first wait. AwaitSleepers makes sure it
  // is really waiting there, so Shutdown has to break into a wait and cannot pass because the run
  // had not begun or was already over.
  clock_.SetAutoAdvance(false);
  ASSERT_TRUE(transfer_.Run(Plan({{2, Table(2, 25), 10}}, {7})));
  clock_.AwaitSleepers(1);
  transfer_.Shutdown();
  EXPECT_FALSE(transfer_.Running());
}

}  // namespace
}  // namespace radiomanager
