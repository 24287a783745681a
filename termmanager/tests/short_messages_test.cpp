// Short messages: the frame, the queue under the worker's lock, DX.TXT and the nudge from another station,
// driven step by step in virtual time against simulated terminals.
#include "termmanager/core/short_messages.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "shared/gbk.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/read_thread.h"
#include "termmanager/tests/hex_bytes.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {
namespace fs = std::filesystem;

TEST(ShortMessageFrame, LayoutColumnsAndLength) {
  EXPECT_EQ(BuildShortMessageFrame(5, "201", "OK"), Hex("00 05 FA 1C E3 07 01 01 32 30 31 4F 4B 30 FF "));
  // A double-byte character that would start in the last byte of a 20-byte column moves to the next one.
  const std::string han = shared::Utf8ToGbk("汉");
  const Bytes frame = BuildShortMessageFrame(5, "1", std::string(19, 'a') + han);
  EXPECT_EQ(frame.substr(8, 3), "1  ");
  EXPECT_EQ(frame.substr(11, 22), std::string(19, 'a') + " " + han);
  // A long text is cut so that L stays within 200, never inside a character.
  const Bytes long_frame = BuildShortMessageFrame(5, "201", std::string(1, 'b') + std::string(300, '\xB0'));
  EXPECT_LE(static_cast<std::uint8_t>(long_frame[5]), 200);
  EXPECT_EQ(long_frame.size(), static_cast<std::uint8_t>(long_frame[5]) + 8u);
  const std::string text = long_frame.substr(11, long_frame.size() - 13);
  EXPECT_EQ(shared::GbkPrefix(text, text.size()).size(), text.size());
  // Bytes that would end the frame are blanked.
  EXPECT_EQ(BuildShortMessageFrame(5, "201", std::string("a\xFF") + '\0').substr(11, 3), "a  ");
}

class ShortMessageWorker : public ::testing::Test {
 protected:
  ShortMessageWorker() {
    clock.SetAutoAdvance(true);
    fs::create_directories(exchange);
    std::vector<TMComDcj> ports;
    for (auto* station : {&a, &b}) {
      TMComDcj port;
      port.PortName = station == &a ? "COM1" : "COM2";
      for (int n : {5, 6}) {
        station->Add(n);
        TDcjXx t;
        t.Number = n == 5 ? "005" : "006";
        port.Terminals.push_back(t);
      }
      port.Handle = std::make_unique<terminal_sim::StationLine>(*station, clock);
      ports.push_back(std::move(port));
    }
    worker = std::make_unique<TReadThread>(
        WorkerDeps{clock, queue, link, trans, events, [] { return std::tm{}; }}, std::move(ports));
    worker->SetIntervalSetting(60);
    worker->FirstPoll();
  }
  void RunFor(std::chrono::milliseconds span) {
    const auto end = clock.Now() + span;
    for (int i = 0; i < 200000 && clock.Now() < end; ++i) worker->Step();
  }
  // Frames with command `c` that terminal `n` of `station` received.
  static std::vector<Bytes> Frames(terminal_sim::Station& station, int n, int c) {
    std::vector<Bytes> out;
    for (const Bytes& f : station.Find(n)->frames())
      if (f.size() >= 6 && static_cast<std::uint8_t>(f[3]) == c) out.push_back(f);
    return out;
  }

  testsupport::TempFolder temp{"dx"};
  fs::path exchange = temp.path() / "TXT";
  platform::ManualClock clock;
  TerminalEvents events;
  WorkerQueue queue{clock};
  ComplementFrameLink link{clock, events};
  TTransTxt trans{BasilonProfile(), exchange, queue, [](std::int64_t) { return true; }};
  terminal_sim::Station a, b;
  std::unique_ptr<TReadThread> worker;
};

TEST_F(ShortMessageWorker, DxFileQueuesForEveryEntryAndIsDeleted) {
  ASSERT_TRUE(platform::WriteFileAtomic(exchange / "DX.TXT", "201 005 OK\r\n"));
  EXPECT_TRUE(TakeShortMessageFile(exchange, *worker));
  EXPECT_FALSE(fs::exists(exchange / "DX.TXT"));
  RunFor(std::chrono::seconds(2));
  // Terminal 5 is listed under both stations: each entry gets the frame once.
  for (auto* station : {&a, &b}) {
    ASSERT_EQ(Frames(*station, 5, 28).size(), 1u);
    EXPECT_EQ(Frames(*station, 5, 28)[0], Hex("00 05 FA 1C E3 07 01 01 32 30 31 4F 4B 30 FF "));
    EXPECT_EQ(Frames(*station, 5, 3).size(), 1u);  // announced once
    EXPECT_TRUE(Frames(*station, 6, 28).empty());
  }

  // Unknown target, a target that is no number, a missing or empty file: nothing queued, no file left.
  for (const char* content : {"201 007 hello\r\n", "201 abc hello\r\n", ""}) {
    ASSERT_TRUE(platform::WriteFileAtomic(exchange / "DX.TXT", content));
    EXPECT_FALSE(TakeShortMessageFile(exchange, *worker)) << content;
    EXPECT_FALSE(fs::exists(exchange / "DX.TXT"));
  }
  EXPECT_FALSE(TakeShortMessageFile(exchange, *worker));
}

TEST_F(ShortMessageWorker, TwoMessagesGoOutOldestFirstOnTwoTurns) {
  ASSERT_TRUE(QueueShortMessage(*worker, "201 006 first"));
  ASSERT_TRUE(QueueShortMessage(*worker, "202 006 second"));
  RunFor(std::chrono::seconds(3));
  const auto frames = Frames(a, 6, 28);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[0].find("first"), std::string::npos);
  EXPECT_NE(frames[1].find("second"), std::string::npos);
  EXPECT_EQ(worker->ports()[0].Terminals[1].PendingMessages, 0);
}

TEST_F(ShortMessageWorker, NudgeGivesOneCommandThreePoll) {
  EXPECT_FALSE(worker->NudgeMessage(9));
  EXPECT_TRUE(worker->NudgeMessage(5));
  RunFor(std::chrono::seconds(2));
  EXPECT_EQ(Frames(a, 5, 3).size(), 1u);
  EXPECT_TRUE(Frames(a, 5, 28).empty());
  EXPECT_EQ(worker->ports()[0].Terminals[0].PendingMessages, 0);
}

}  // namespace
}  // namespace termmanager
