/*
 * Checks the frames exchanged with the terminals and the link that sends and collects them. A
 * frame is a 0, the address and its complement, then optionally a command with its complement,
 * then optionally a length, the payload and a checksum, and last 0xFF. The building and checking
 * functions are tested on literal bytes first. The link then runs against a simulated station in
 * virtual time, and finally on a pseudo-terminal with the real clock.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <thread>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/complement_frame_link.h"

namespace termmanager {
namespace {

// Taking ints allows values above 127 without casts, and appending one by one keeps zero bytes,
// which a C string would end at.
Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// The sum is taken modulo 128 and then raised by one: 1 + 1 + 65 = 67 gives 68, and 127 + 1 wraps
// to 0 and gives 1. The result lies in 1..128, so a checksum can never look like the start byte 0
// or the end byte 0xFF.
TEST(FrameSum7Test, SumModuloPlusOne) {
  EXPECT_EQ(FrameSum7(B({1, 1, 65})), 68);
  EXPECT_EQ(FrameSum7(""), 1);
  EXPECT_EQ(FrameSum7(B({127, 1})), 1);
  EXPECT_EQ(FrameSum7(B({127})), 128);
}

TEST(FrameBuildersTest, Builders) {
  // Command 0 leaves out the command and its complement, which makes the shortest frame, four
  // bytes.
  EXPECT_EQ(BuildCommandFrame(5, 0), B({0, 5, 0xFA, 0xFF}));
  EXPECT_EQ(BuildCommandFrame(5, 3), B({0, 5, 0xFA, 3, 0xFC, 0xFF}));
  EXPECT_EQ(BuildCommandFrame(0xFE, 35), B({0, 0xFE, 1, 0x23, 0xDC, 0xFF}));
  // The length goes in after the five header bytes; the checksum covers the payload alone, 1 + 1 +
  // 0x41 + 1 = 0x44. A header without payload comes back as it was, without an end byte.
  EXPECT_EQ(SealFrame(B({0, 5, 0xFA, 0x1C, 0xE3, 1, 1, 0x41})),
            B({0, 5, 0xFA, 0x1C, 0xE3, 3, 1, 1, 0x41, 0x44, 0xFF}));
  EXPECT_EQ(SealFrame(B({0, 5, 0xFA, 0x1C, 0xE3})), B({0, 5, 0xFA, 0x1C, 0xE3}));
  // The position 2, 1 is part of the payload, so the length is 4 and the sum 2 + 1 + 65 + 66 =
  // 134, modulo 128 is 6, plus one is 7.
  EXPECT_EQ(BuildScreenFrame(7, 26, 2, 1, "AB"), B({0, 7, 0xF8, 26, 0xE5, 4, 2, 1, 'A', 'B', 7, 0xFF}));
}

struct CheckCase {
  const char* name;
  Bytes bytes;
  bool valid;
  int status;
  Bytes payload;
};

TEST(CheckTerminalFrameTest, Cases) {
  // Commands 0, 201 and 254 carry correct complements, so it is the value itself that is refused.
  // A valid frame without a command reports status 255.
  const std::vector<CheckCase> cases = {
      {"short frame", B({0, 5, 0xFA, 0xFF}), true, 255, ""},
      {"command frame", B({0, 5, 0xFA, 4, 0xFB, 0xFF}), true, 4, ""},
      {"data frame", B({0, 5, 0xFA, 0x1C, 0xE3, 3, 1, 1, 0x41, 0x44, 0xFF}), true, 0x1C, B({1, 1, 0x41})},
      {"empty", "", false, 255, ""},
      {"other address", B({0, 6, 0xF9, 0xFF}), false, 255, ""},
      {"bad complement", B({0, 5, 0xFB, 0xFF}), false, 255, ""},
      {"command 0", B({0, 5, 0xFA, 0, 0xFF, 0xFF}), false, 255, ""},
      {"command 201", B({0, 5, 0xFA, 201, 54, 0xFF}), false, 255, ""},
      {"command 254", B({0, 5, 0xFA, 254, 1, 0xFF}), false, 255, ""},
      {"bad command complement", B({0, 5, 0xFA, 4, 0xFA, 0xFF}), false, 4, ""},
      {"length too long", B({0, 5, 0xFA, 0x1C, 0xE3, 4, 1, 1, 0x41, 0x44, 0xFF}), false, 0x1C, ""},
      {"checksum off by one", B({0, 5, 0xFA, 0x1C, 0xE3, 3, 1, 1, 0x41, 0x45, 0xFF}), false, 0x1C, ""},
      {"no end", B({0, 5, 0xFA, 0x1C, 0xE3, 3, 1, 1, 0x41, 0x44}), false, 0x1C, ""},
      {"truncated", B({0, 5, 0xFA}), false, 255, ""},
      {"short frame with tail", B({0, 5, 0xFA, 0xFF, 0xFF}), false, 255, ""},
  };
  for (const CheckCase& c : cases) {
    const FrameCheck check = CheckTerminalFrame(5, c.bytes);
    EXPECT_EQ(check.valid, c.valid) << c.name;
    // Status and payload are compared for valid frames alone; in the other rows those two columns
    // are not checked.
    if (c.valid) {
      EXPECT_EQ(check.status, c.status) << c.name;
      EXPECT_EQ(check.payload, c.payload) << c.name;
    }
  }
}

TEST(FrameLinkTest, AnswerBudgetAndLogLine) {
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(AnswerBudget(4)).count(), 13333);
  EXPECT_EQ(FrameLogLine(B({0, 5, 0xFA, 0xFF}), "TxCOM1"), "0005FAFF TxCOM1");
}

struct RecordingEvents : TerminalEvents {
  std::vector<std::string> lines, times;
  void FrameLogged(const std::string& line) override { lines.push_back(line); }
  void ResponseTime(const std::string& text) override { times.push_back(text); }
};

// The exclusive calls in virtual time against a simulated station.
class ExclusiveCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waiting moves the manual clock forward instead of sleeping, so timeouts cost no real time
    // and can be measured exactly.
    clock.SetAutoAdvance(true);
    station.Add(5);
    link.Choose(&line, "COM1");
  }
  // The clock, the events and the station are declared before the line and the link that are built
  // on them, and so outlive them.
  platform::ManualClock clock;
  RecordingEvents events;
  terminal_sim::Station station;
  terminal_sim::StationLine line{station, clock};
  ComplementFrameLink link{clock, events};
};

TEST_F(ExclusiveCallsTest, ReadFrameCollectsOneAnswer) {
  link.SetFrameLogOn(true);
  link.SendFrame(BuildCommandFrame(5, 35));
  EXPECT_EQ(link.ReadFrame(), B({0, 5, 0xFA, 1, 0xFE, 0xFF}));
  EXPECT_EQ(events.lines.front(), "0005FA23DCFF Tx");
  EXPECT_EQ(events.lines.back(), "0005FA01FEFF Rx");
}

TEST_F(ExclusiveCallsTest, NoiseBeforeStartIsDroppedAndRestartRestarts) {
  // 0x55 and 0xAA come before any start byte and are dropped. The first 0 begins a frame with 9,
  // and the second 0 discards that and begins again.
  line.Inject(B({0x55, 0xAA, 0, 9, 0, 5, 0xFA, 0xFF}));
  link.SendFrame("");
  EXPECT_EQ(link.ReadFrame(), B({0, 5, 0xFA, 0xFF}));
}

TEST_F(ExclusiveCallsTest, SilenceEndsAfterBudgetPlusInterval) {
  station.Find(5)->DropAnswers(1);
  const auto start = clock.Now();
  link.SendFrame(BuildCommandFrame(5, 35));
  EXPECT_EQ(link.ReadFrame(), "");
  const auto waited = clock.Now() - start;
  // The budget is for the six bytes of the frame sent; 60 ms of silence are added, and the 3 ms
  // above that allow for the step of the wait.
  EXPECT_GT(waited, AnswerBudget(6) + std::chrono::milliseconds(60));
  EXPECT_LT(waited, AnswerBudget(6) + std::chrono::milliseconds(63));
}

TEST_F(ExclusiveCallsTest, EndlessNoiseDoesNotHoldTheWait) {
  // A line that keeps sending bytes without a start must not keep the caller forever.
  for (int i = 0; i < 400; ++i) line.Inject(B({0x55}));
  link.SendFrame("");
  EXPECT_EQ(link.ReadFrame(), "");
}

TEST_F(ExclusiveCallsTest, OverlongCollectionStops) {
  // 241 bytes with a start but neither a second 0 nor an end byte, so nothing but the size limit
  // can stop the collection, at 201 bytes.
  Bytes junk(1, '\0');
  junk += Bytes(240, 'x');
  line.Inject(junk);
  link.SendFrame("");
  const Bytes got = link.ReadFrame();
  EXPECT_EQ(got.size(), 201u);
  EXPECT_FALSE(CheckTerminalFrame(5, got).valid);
}

TEST_F(ExclusiveCallsTest, SendUntilAnsweredRetries) {
  // Two lost answers leave the third try to succeed; three lost answers use up all the tries.
  station.Find(5)->DropAnswers(2);
  EXPECT_TRUE(link.SendUntilAnswered(BuildCommandFrame(5, 35), 3));
  station.Find(5)->DropAnswers(3);
  EXPECT_FALSE(link.SendUntilAnswered(BuildCommandFrame(5, 35), 3));
  EXPECT_EQ(station.frames().size(), 6u);  // three tries each
}

// ReadFrame on a real pseudo-terminal with the real clock: bytes written by the far end in pieces.
TEST(PtyFrameTest, ReadFrameOnPseudoTerminal) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::error_code error;
  // The port opens the same device by name before the first slave descriptor is closed, so the
  // pseudo-terminal is never without an open slave end.
  auto port = platform::SerialPort::Open(name, kBaudRate, error);
  ASSERT_TRUE(port) << error.message();
  ::close(slave);
  RecordingEvents events;
  ComplementFrameLink link(platform::RealClock(), events);
  link.Choose(port.get(), name);
  link.SendFrame(BuildCommandFrame(5, 35));
  std::thread far([master] {
    // The first piece has a stray byte in front and breaks off inside the frame, so the reader
    // must drop the one and wait across the 5 ms gap for the rest.
    const Bytes a = B({0x11, 0, 5, 0xFA});
    const Bytes b = B({1, 0xFE, 0xFF});
    [[maybe_unused]] auto r1 = ::write(master, a.data(), a.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    [[maybe_unused]] auto r2 = ::write(master, b.data(), b.size());
  });
  const Bytes got = link.ReadFrame();
  // The thread writes to master, so it must have ended before that descriptor is closed.
  far.join();
  EXPECT_EQ(got, B({0, 5, 0xFA, 1, 0xFE, 0xFF}));
  ::close(master);
}

}  // namespace
}  // namespace termmanager
