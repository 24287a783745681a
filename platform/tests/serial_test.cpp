/*
 * Covers the serial code from port names up to chunked reading. SerialPort runs over a
 * pseudo-terminal, with the test at the master end, while FakeSerialLine delivers scripted bytes
 * at set times of a ManualClock. SerialChunker draws on a line and cuts the bytes where it falls
 * silent; SerialChunkReader does so on its own thread and passes each chunk to a callback. With
 * auto-advance a wait moves the clock itself, so one thread is enough; without it the test first
 * waits for the reader to sleep and then advances the time.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/clock.h"
#include "platform/fake_serial_line.h"
#include "platform/serial_chunker.h"
#include "platform/serial_port.h"
#include "testsupport/eventually.h"
#include "testsupport/temp_folder.h"

namespace platform {
namespace {

using testsupport::Eventually;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string S(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// --- Port names and the port list.

TEST(SerialDevicePathTest, MapsPortNamesOfTheSettings) {
  // COMn counts from 1 and ttyS from 0, so COM12 becomes ttyS11. With a port folder set, the name
  // is looked up there in capitals and without leading zeros: COM007 gives COM7. What is not COM
  // plus a positive number just gets "/dev/" in front, and a name that already has a slash, or is
  // empty, stays as it is.
  const struct {
    const char* name;
    const char* port_dir;  // $SERIAL_PORT_DIR, or nullptr for unset
    const char* device;
  } cases[] = {
      {"COM1", nullptr, "/dev/ttyS0"},
      {"COM3", nullptr, "/dev/ttyS2"},
      {"com12", nullptr, "/dev/ttyS11"},
      {"\\\\.\\COM10", nullptr, "/dev/ttyS9"},
      {"COM3", "/run/ports", "/run/ports/COM3"},
      {"com3", "/run/ports", "/run/ports/COM3"},
      {"COM007", "/run/ports", "/run/ports/COM7"},
      {"COM3", "", "/dev/ttyS2"},  // set but empty counts as unset
      {"COM0", nullptr, "/dev/COM0"},
      {"COM", nullptr, "/dev/COM"},
      {"COM3x", nullptr, "/dev/COM3x"},
      {"COM-1", nullptr, "/dev/COM-1"},
      {"ttyUSB0", "/run/ports", "/dev/ttyUSB0"},
      {"/dev/pts/7", "/run/ports", "/dev/pts/7"},
      {"ports/COM3", nullptr, "ports/COM3"},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env;
    if (c.port_dir) {
      env.Set("SERIAL_PORT_DIR", c.port_dir);
    } else {
      ::unsetenv("SERIAL_PORT_DIR");
    }
    EXPECT_EQ(SerialDevicePath(c.name), c.device) << c.name << " " << (c.port_dir ? c.port_dir : "(unset)");
  }
}

TEST(ListSerialPortsTest, ListsComNamesThenDevicesByFamilyAndNumber) {
  testsupport::TempFolder temp{"serial"};
  const auto ports = temp.path() / "ports";
  const auto dev = temp.path() / "dev";
  const auto sys = temp.path() / "sys";
  for (const auto& dir : {ports, dev, sys}) fs::create_directories(dir);
  // Just "COM" in capitals followed by a number counts here, so COMX, readme and com4 must not be
  // listed.
  for (const char* name : {"COM10", "COM2", "COMX", "readme", "com4"}) std::ofstream(ports / name);
  for (const char* name :
       {"ttyUSB1", "ttyS10", "ttyS2", "ttyS3", "ttyACM0", "ttyUSB0", "tty1", "ttyprintk", "null"})
    std::ofstream(dev / name);
  // ttyS3 is a placeholder without a UART; ttyS2 has one; ttyS10 has no type file and is kept.
  fs::create_directories(sys / "ttyS2");
  fs::create_directories(sys / "ttyS3");
  std::ofstream(sys / "ttyS2" / "type") << "4\n";
  std::ofstream(sys / "ttyS3" / "type") << "0\n";

  // Numbers sort by value, not as text: COM2 before COM10, ttyS2 before ttyS10. The device
  // families follow in the order ttyS, ttyUSB, ttyACM; tty1, ttyprintk and null belong to none of
  // them.
  const std::vector<std::string> expected = {
      "COM2",
      "COM10",
      (dev / "ttyS2").string(),
      (dev / "ttyS10").string(),
      (dev / "ttyUSB0").string(),
      (dev / "ttyUSB1").string(),
      (dev / "ttyACM0").string(),
  };
  EXPECT_EQ(ListSerialPorts(ports, dev, sys), expected);
  // An empty port folder takes away the two COM names and leaves the five devices.
  EXPECT_EQ(ListSerialPorts({}, dev, sys).size(), expected.size() - 2);
  // A device folder that does not exist gives an empty list, not a failure.
  EXPECT_TRUE(ListSerialPorts({}, temp.path() / "none", sys).empty());
}

// --- The termios port over a pseudo-terminal.

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    // openpty returns both ends and the slave's path; the port opens that path while the test
    // keeps the two descriptors.
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    device_ = name;
    Open(RealClock());
  }
  void TearDown() override {
    // The port closes before the pseudo-terminal under it goes away.
    port_.reset();
    ::close(slave_);
    ::close(master_);
  }
  void Open(Clock& clock) {
    // The old port must go first: opening is exclusive, so a second open of the same device would
    // be refused as busy.
    port_.reset();
    std::error_code ec;
    port_ = SerialPort::Open(device_, 9600, ec, clock);
    ASSERT_NE(port_, nullptr) << ec.message();
  }
  void FromTerminal(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Read(std::size_t n, Clock::Duration timeout) {
    std::string out(n, '\0');
    // Cut to the count that Read returns, so a time-out gives a shorter string.
    out.resize(port_->Read({reinterpret_cast<std::uint8_t*>(out.data()), n}, timeout));
    return out;
  }
  std::string AtTerminal(std::size_t n) {
    std::string got(n, '\0');
    std::size_t have = 0;
    while (have < got.size()) {
      pollfd pfd{master_, POLLIN, 0};
      // Gives up after 5 s without input and returns what came, so a lost byte shows up as a
      // failed comparison and not as a hang.
      if (::poll(&pfd, 1, 5000) != 1) break;
      have += static_cast<std::size_t>(::read(master_, got.data() + have, got.size() - have));
    }
    got.resize(have);
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  std::unique_ptr<SerialPort> port_;
};

TEST_F(SerialPortTest, BytesTravelRawBothWays) {
  // The explicit length keeps the NUL inside the frame. CR, the flow-control bytes 0x11 and 0x13,
  // and 0x03 are ones a terminal in its usual mode would change or swallow.
  const std::string frame("\x02\x00\r\n\x11\x13\x03\xFF", 8);  // control bytes pass untouched
  FromTerminal(frame);
  EXPECT_TRUE(Eventually([&] { return port_->BytesWaiting() == frame.size(); }));
  EXPECT_EQ(Read(frame.size(), 5000ms), frame);
  EXPECT_EQ(port_->BytesWaiting(), 0u);

  ASSERT_TRUE(port_->Write({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()}));
  EXPECT_EQ(AtTerminal(frame.size()), frame);
}

TEST_F(SerialPortTest, ReadsWaitOnTheClockAndStopAtTheTimeOutWithWhatArrived) {
  ManualClock clock;
  Open(clock);
  std::string got = "unset";
  std::thread reader([&] { got = Read(4, 30s); });
  // The reader must be waiting before the time moves, or its 30 s would start after the advance
  // and never run out.
  clock.AwaitSleepers(1);
  // Two bytes do not satisfy a Read of four, so the reader goes on waiting until the clock reaches
  // the time-out.
  FromTerminal("ab");
  clock.Advance(30s);  // a 30-second time-out passes in no real time
  reader.join();
  EXPECT_EQ(got, "ab");

  FromTerminal("cd");
  std::uint8_t buf[8];
  EXPECT_EQ(port_->ReadSome(buf, 5000ms), 2u);  // the first byte ends the wait, whatever the time-out
  // The buffer is empty by now, and a time-out of zero returns at once with nothing.
  EXPECT_EQ(port_->ReadSome(buf, 0ms), 0u);
}

TEST_F(SerialPortTest, PurgeDropsWaitingInput) {
  // Both ways of purging must empty the input; each pass sends fresh bytes and waits until all
  // five are queued, since a purge cannot drop what has yet to arrive.
  for (const bool input_only : {false, true}) {
    FromTerminal("stale");
    EXPECT_TRUE(Eventually([&] { return port_->BytesWaiting() == 5; }));
    if (input_only) {
      port_->PurgeInput();
    } else {
      port_->Purge();
    }
    EXPECT_EQ(port_->BytesWaiting(), 0u);
  }
}

// A pseudo-terminal has no modem lines to switch. What matters is that SetDtr does no harm there
// and a write still gets through.
TEST_F(SerialPortTest, DtrIsIgnoredOnAPseudoTerminal) {
  port_->SetDtr(false);
  port_->SetDtr(true);
  port_->SetDtr(false);
  const Bytes query = {0xAA, 0x40, 0x00, 0x00, 0xBB};
  ASSERT_TRUE(port_->Write(query));
  EXPECT_EQ(AtTerminal(query.size()), S(query));
}

TEST_F(SerialPortTest, StopReadsEndsABlockedReadAtOnce) {
  // A read into four bytes cannot return 99, so the 0 below must come from ReadSome itself.
  std::size_t got = 99;
  std::thread reader([&] {
    std::uint8_t buf[4];
    got = port_->ReadSome(buf, std::chrono::hours(1));
  });
  // Gives the reader time to block. Should StopReads come first after all, the result is the same,
  // because a stop also holds for later reads.
  std::this_thread::sleep_for(20ms);
  port_->StopReads();
  reader.join();
  EXPECT_EQ(got, 0u);
  FromTerminal("x");  // what arrives is still handed over, without waiting
  EXPECT_TRUE(Eventually([&] { return port_->BytesWaiting() == 1; }));
  // Asks for four bytes with an hour to wait, yet returns with the single one present, since the
  // stop is still in force.
  EXPECT_EQ(Read(4, std::chrono::hours(1)), "x");
}

TEST_F(SerialPortTest, OpenIsExclusiveAndChecksItsArguments) {
  // The fixture's port holds device_, so the valid rate meets a busy device. The rate 9601 is
  // refused as an argument even so, which puts that check ahead of opening. An empty name is
  // reported like a missing device.
  const struct {
    std::string device;
    unsigned baud;
    std::errc error;
  } cases[] = {
      {device_, 9600, std::errc::device_or_resource_busy},
      {device_, 9601, std::errc::invalid_argument},
      {"/dev/no-such-port", 9600, std::errc::no_such_file_or_directory},
      {"", 9600, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    EXPECT_EQ(SerialPort::Open(c.device, c.baud, ec), nullptr) << c.device;
    EXPECT_EQ(ec, std::make_error_code(c.error)) << c.device << " " << c.baud;
  }
  port_.reset();
  std::error_code ec;
  EXPECT_NE(SerialPort::Open(device_, 115200, ec), nullptr) << ec.message();
}

TEST_F(SerialPortTest, OpensAComNameUnderTheSerialPortFolder) {
  // The link made below leads to the same device, which the fixture's port would otherwise keep
  // busy.
  port_.reset();
  testsupport::TempFolder temp{"serial"};
  testsupport::ScopedEnv env;
  // Must be set before Open, which finds COM3 through this folder.
  env.Set("SERIAL_PORT_DIR", temp.path().string());
  fs::create_symlink(device_, temp.path() / "COM3");
  std::error_code ec;
  auto port = SerialPort::Open("COM3", 19200, ec);
  ASSERT_NE(port, nullptr) << ec.message();
  // A link counts as a port in the listing, and the missing device folder adds nothing.
  EXPECT_EQ(ListSerialPorts(temp.path(), temp.path() / "no-dev", temp.path()),
            std::vector<std::string>{"COM3"});
  EXPECT_EQ(SerialPort::Open("COM4", 19200, ec), nullptr);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// --- The scripted line.

TEST(FakeSerialLineTest, BytesArriveAtTheirVirtualTimes) {
  ManualClock clock;
  // A read that has to wait moves the clock itself, so this test needs no second thread.
  clock.SetAutoAdvance(true);
  FakeSerialLine line(clock);
  const auto start = clock.Now();
  line.Arrive("ab", 10ms);
  line.ArriveAt(start + 5ms, B("x"));
  // Asked for at 1 ms, "cd" comes at 10 ms together with "ab", because Arrive keeps the order of
  // the line.
  line.Arrive("cd", 1ms);  // never before what was scheduled earlier
  EXPECT_EQ(line.BytesWaiting(), 0u);
  // Two, one and two bytes are scheduled, and none has arrived at time zero.
  EXPECT_EQ(line.BytesToCome(), 5u);

  Bytes buf(8);
  EXPECT_EQ(line.ReadSome(buf, 3ms), 0u);  // times out on the clock
  EXPECT_EQ(clock.Now() - start, 3ms);
  EXPECT_EQ(line.ReadSome(buf, 100ms), 1u);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(clock.Now() - start, 5ms);
  // The read begins at 5 ms and wants eight bytes. Four come at 10 ms, and it waits for more until
  // 5 + 100 = 105 ms.
  buf.resize(line.Read(buf, 100ms));  // reads on to the time-out: the rest comes at 10 ms
  EXPECT_EQ(S(buf), "abcd");
  EXPECT_EQ(clock.Now() - start, 105ms);
}

TEST(FakeSerialLineTest, RepliesFollowTheWritesTheyAnswer) {
  ManualClock clock;
  clock.SetAutoAdvance(true);
  FakeSerialLine line(clock);
  const Bytes query = {0xAA, 0x40, 0x00, 0x00, 0xBB};
  const Bytes answer = {0xAA, 0x4F, 0x01, 0x03, 0x02, 0xBB};
  line.ReplyTo(query, answer, 40ms);
  // The last argument makes the rule lasting: both "poll" writes below are answered, while the
  // rule for query serves one write.
  line.ReplyTo(B("poll"), B("ok"), 0ms, true);
  int seen = 0;
  line.OnWrite([&](std::span<const std::uint8_t>) { ++seen; });

  const auto start = clock.Now();
  ASSERT_TRUE(line.Write(query));
  Bytes buf(16);
  // The reply is due 40 ms after the write, so the clock stops there and not at the 200 ms
  // time-out.
  buf.resize(line.ReadSome(buf, 200ms));
  EXPECT_EQ(buf, answer);
  EXPECT_EQ(clock.Now() - start, 40ms);

  ASSERT_TRUE(line.Write(query));  // the rule answered once
  Bytes none(16);
  EXPECT_EQ(line.ReadSome(none, 200ms), 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(line.Write(B("poll")));
    Bytes ok(16);
    ok.resize(line.ReadSome(ok, 10ms));
    EXPECT_EQ(S(ok), "ok");
  }
  // Two queries and two polls; the callback runs for a write with no answer too.
  EXPECT_EQ(seen, 4);
  const auto writes = line.writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].at - start, 0ms);
  // Reading the first answer moved the clock to 40 ms, which is when the second query went out.
  EXPECT_EQ(writes[1].at - start, 40ms);
  EXPECT_EQ(writes[1].bytes, query);
  // written() joins the writes in order: the two queries take 2 x 5 = 10 bytes, and the polls
  // follow.
  EXPECT_EQ(S(line.written()).substr(10), "pollpoll");

  line.FailWrites(true);
  EXPECT_FALSE(line.Write(query));
  // A write that fails is not recorded, so the count stays at four.
  EXPECT_EQ(line.writes().size(), 4u);
  line.ClearWritten();
  EXPECT_TRUE(line.written().empty());
}

TEST(FakeSerialLineTest, RecordsDtrAndDropsArrivedInputOnPurge) {
  ManualClock clock;
  FakeSerialLine line(clock);
  // DTR starts switched on. That state is not recorded as a change, so the two calls below give
  // two entries.
  EXPECT_TRUE(line.dtr());
  line.SetDtr(false);
  clock.Advance(1ms);
  line.SetDtr(true);
  const auto changes = line.dtr_changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[0].on);
  EXPECT_TRUE(changes[1].on);
  EXPECT_EQ(changes[1].at - changes[0].at, 1ms);

  line.Arrive("old");
  line.Arrive("new", 5ms);
  // "old" has arrived at once and is dropped; "new" is due in 5 ms and is still on its way.
  line.PurgeInput();
  EXPECT_EQ(line.BytesWaiting(), 0u);
  EXPECT_EQ(line.input_purges(), 1);
  clock.Advance(5ms);
  EXPECT_EQ(line.BytesWaiting(), 3u);  // what had not arrived yet was not dropped
}

TEST(FakeSerialLineTest, AReaderWaitsUntilTheTestMovesTheClock) {
  ManualClock clock;
  FakeSerialLine line(clock);
  // Due at 11.5 s, within the reader's 20 s. The first step below stops half a second short, and
  // the second lands exactly on it.
  line.Arrive("late", 11500ms);
  std::size_t got = 0;
  std::thread reader([&] {
    Bytes buf(8);
    got = line.ReadSome(buf, 20s);
  });
  clock.AwaitSleepers(1);
  clock.Advance(11s);
  EXPECT_EQ(line.BytesWaiting(), 0u);
  clock.Advance(500ms);
  reader.join();
  EXPECT_EQ(got, 4u);

  std::thread stopped([&] {
    Bytes buf(8);
    got = line.ReadSome(buf, std::chrono::hours(1));
  });
  // The first reader has been joined, so the one sleeper counted here is the new thread.
  clock.AwaitSleepers(1);
  // The clock stands still from here on, so it is the stop that ends the wait and not the hour.
  line.StopReads();
  stopped.join();
  EXPECT_EQ(got, 0u);
}

// --- Chunks after a silence gap.

TEST(SerialChunkerTest, AChunkEndsWhenTheLineHasBeenSilentForTheGap) {
  ManualClock clock;
  clock.SetAutoAdvance(true);
  FakeSerialLine line(clock);
  const auto start = clock.Now();
  // A 57-byte packet in two pieces 8 ms apart, then a station answer 50 ms later.
  line.Arrive(std::string(40, 'p'), 1ms);
  // Delays count from the present time, not from the piece before, so the three pieces land at 1,
  // 9 and 59 ms.
  line.Arrive(std::string(17, 'q'), 9ms);
  line.Arrive("answer", 59ms);
  // A gap of 20 ms lies between the two pauses: the 8 ms inside the packet do not end the chunk,
  // the 50 ms before the answer do.
  SerialChunker chunker(line, 20ms);

  const auto first = chunker.Next(1s);
  EXPECT_EQ(S(first), std::string(40, 'p') + std::string(17, 'q'));
  EXPECT_EQ(clock.Now() - start, 29ms);  // the last byte at 9 ms, then 20 ms of silence
  EXPECT_EQ(S(chunker.Next(1s)), "answer");
  // An empty chunk means that nothing came within the time given.
  EXPECT_TRUE(chunker.Next(100ms).empty());

  // The third argument caps a chunk at four bytes. Nothing is lost by the cut: ten bytes come out
  // as 4, 4 and 2 over three calls.
  SerialChunker small(line, 10ms, 4);
  line.Arrive("0123456789");
  EXPECT_EQ(S(small.Next(1s)), "0123");
  EXPECT_EQ(S(small.Next(1s)), "4567");
  EXPECT_EQ(S(small.Next(1s)), "89");
}

TEST(SerialChunkerTest, TheGapDecidesWhetherTwoPiecesAreOneChunk) {
  // The pieces arrive at 0 and 15 ms. A gap of 10 ms has run out by then and splits them; 20 ms
  // has not, so they stay together.
  const struct {
    Clock::Duration gap;
    std::vector<std::string> chunks;
  } cases[] = {
      {10ms, {"ab", "cd"}},
      {20ms, {"abcd"}},
      {100ms, {"abcd"}},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    clock.SetAutoAdvance(true);
    FakeSerialLine line(clock);
    line.Arrive("ab");
    line.Arrive("cd", 15ms);
    SerialChunker chunker(line, c.gap);
    std::vector<std::string> chunks;
    // The loop ends at the first empty chunk, after 1 s without a byte.
    for (auto chunk = chunker.Next(1s); !chunk.empty(); chunk = chunker.Next(1s)) chunks.push_back(S(chunk));
    EXPECT_EQ(chunks, c.chunks) << std::chrono::duration_cast<std::chrono::milliseconds>(c.gap).count();
  }
}

TEST(SerialChunkReaderTest, AReaderThreadHandsChunksOnInOrderAndStops) {
  ManualClock clock;
  FakeSerialLine line(clock);
  // The callback runs on the reader's thread while the test looks at chunks, so both sides lock.
  // The mutex and the list are declared outside the block so that they outlive the reader.
  std::mutex mutex;
  std::vector<std::string> chunks;
  {
    SerialChunkReader reader(line, 20ms, [&](std::vector<std::uint8_t> chunk) {
      std::lock_guard lock(mutex);
      chunks.push_back(S(chunk));
    });
    line.Arrive("AA4F");
    line.Arrive("0103", 5ms);
    line.Arrive("02BB", 100ms);
    // Twenty steps of 10 ms reach 200 ms, past the last arrival at 100 ms and its 20 ms of
    // silence. Waiting for the sleeper before each step lets the reader deal with one step before
    // the time moves again.
    for (int i = 0; i < 20; ++i) {
      clock.AwaitSleepers(1);
      clock.Advance(10ms);
    }
    // The last step may have only just woken the reader, so the second chunk is polled for.
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mutex);
      return chunks.size() == 2;
    }));
  }
  // The reader ended with the block above, so no lock is needed here. The 5 ms pause joined the
  // first two pieces, and the longer one set "02BB" apart.
  EXPECT_EQ(chunks, (std::vector<std::string>{"AA4F0103", "02BB"}));
}

TEST(SerialChunkReaderTest, WorksOnARealPortInRealTime) {
  int master = -1;
  int slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::error_code ec;
  auto port = SerialPort::Open(name, 9600, ec);
  ASSERT_NE(port, nullptr) << ec.message();
  std::mutex mutex;
  std::vector<std::string> chunks;
  {
    // The reader works on *port, so its block must end before port is reset.
    SerialChunkReader reader(*port, 20ms, [&](std::vector<std::uint8_t> chunk) {
      std::lock_guard lock(mutex);
      chunks.push_back(S(chunk));
    });
    ASSERT_EQ(::write(master, "first", 5), 5);
    // Waiting for the first chunk keeps the two writes apart; sent within 20 ms of each other they
    // would come out as one.
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mutex);
      return chunks.size() == 1;
    }));
    ASSERT_EQ(::write(master, "second", 6), 6);
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mutex);
      return chunks.size() == 2;
    }));
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"first", "second"}));
  port.reset();
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace platform
