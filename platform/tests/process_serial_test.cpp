/*
 * Runs StartProcess with real child processes and SerialPort over a pseudo-terminal pair. The port
 * opens the slave side by its device name, while the test plays the attached device through
 * master_. Children and the terminal layer work at their own pace, so tests poll with Eventually
 * before they check a result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/serial_port.h"
#include "testsupport/temp_folder.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Polls a condition that another process makes true, with a limit far above any normal delay.
template <typename Pred>
bool Eventually(Pred pred) {
  // 2000 tries 5 ms apart give a limit of about 10 s.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One more look after the last sleep, so a condition that came true during it still counts.
  return pred();
}

bool IsGoneOrReaped(pid_t pid) {
  const auto stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] != 'Z';
}

TEST(ProcessTest, StartsWithoutAShellAndReapsTheChild) {
  testsupport::TempFolder temp{"platform"};
  // A shell would split this name at the blanks and the semicolon and run the $(...) part. The
  // file appears under this exact name only if the argument reaches touch unchanged.
  const auto file = temp.path() / "made by child; $(no shell)";
  const auto pid = StartProcess("touch", {file.string()});
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(Eventually([&] { return fs::exists(file); }));
  EXPECT_TRUE(Eventually([&] { return IsGoneOrReaped(*pid); }));
}

TEST(ProcessTest, MissingProgramIsReported) {
  EXPECT_EQ(StartProcess("/no/such/program"), std::nullopt);
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    // openpty also writes the slave's path into name, which is what the port opens. slave_ itself
    // stays open until TearDown, so the master sees no hang-up while no port is open.
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    device_ = name;
    std::error_code ec;
    port_ = SerialPort::Open(device_, 9600, ec);
    ASSERT_NE(port_, nullptr) << ec.message();
  }
  void TearDown() override {
    port_.reset();
    ::close(slave_);
    ::close(master_);
  }
  void FromTerminal(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Read(std::size_t n, std::chrono::milliseconds timeout) {
    std::string out(n, '\0');
    // Read returns how many bytes came, so a time-out shows up as a shorter string.
    out.resize(port_->Read({reinterpret_cast<std::uint8_t*>(out.data()), n}, timeout));
    return out;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  std::unique_ptr<SerialPort> port_;
};

TEST_F(SerialPortTest, BytesTravelRawBothWays) {
  // The length is explicit because the frame contains a NUL. A terminal in its usual mode would
  // translate CR, take 0x11 and 0x13 as flow control and 0x03 as an interrupt.
  const std::string frame("\x02\x00\r\n\x11\x13\x03\xFF", 8);  // control bytes pass untouched
  FromTerminal(frame);
  EXPECT_TRUE(Eventually([&] { return port_->BytesWaiting() == frame.size(); }));
  EXPECT_EQ(Read(frame.size(), 5000ms), frame);
  EXPECT_EQ(port_->BytesWaiting(), 0u);

  ASSERT_TRUE(port_->Write({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()}));
  std::string got(frame.size(), '\0');
  std::size_t have = 0;
  // One read may return just part of the frame, so the loop collects until it is whole; each poll
  // waits at most 5 s.
  while (have < got.size()) {
    pollfd pfd{master_, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
    have += static_cast<std::size_t>(::read(master_, got.data() + have, got.size() - have));
  }
  EXPECT_EQ(got, frame);
}

TEST_F(SerialPortTest, ReadStopsAtTheTimeOutWithWhatArrived) {
  EXPECT_EQ(Read(4, 20ms), "");
  FromTerminal("ab");
  // Both bytes must be queued before the read, or its 20 ms might run out too early.
  EXPECT_TRUE(Eventually([&] { return port_->BytesWaiting() == 2; }));
  EXPECT_EQ(Read(4, 20ms), "ab");
  FromTerminal("cd");
  std::uint8_t buf[8];
  // ReadSome settles for the two bytes that are there, where Read would go on waiting to fill its
  // buffer.
  EXPECT_EQ(port_->ReadSome(buf, 5000ms), 2u);
}

TEST_F(SerialPortTest, PurgeDropsWaitingInput) {
  FromTerminal("stale");
  // Purging before the bytes arrive would drop nothing, and they would turn up afterwards.
  EXPECT_TRUE(Eventually([&] { return port_->BytesWaiting() == 5; }));
  port_->Purge();
  EXPECT_EQ(port_->BytesWaiting(), 0u);
}

TEST_F(SerialPortTest, OpenIsExclusiveAndChecksItsArguments) {
  // The fixture's port still holds device_, hence busy in the first row. The second row names the
  // same device yet reports the bad rate, so the rate is judged before the device.
  const struct {
    std::string device;
    unsigned baud;
    std::errc error;
  } cases[] = {
      {device_, 9600, std::errc::device_or_resource_busy},
      {device_, 9601, std::errc::invalid_argument},
      {"/dev/no-such-port", 9600, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    EXPECT_EQ(SerialPort::Open(c.device, c.baud, ec), nullptr) << c.device;
    EXPECT_EQ(ec, std::make_error_code(c.error)) << c.device << " " << c.baud;
  }
  // Releasing the port ends the exclusive hold, and the same device opens again.
  port_.reset();
  std::error_code ec;
  EXPECT_NE(SerialPort::Open(device_, 115200, ec), nullptr) << ec.message();
}

}  // namespace
}  // namespace platform
