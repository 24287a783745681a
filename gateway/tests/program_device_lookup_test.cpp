/*
 * Tests a lookup service that receives a device name by UDP and sends the device's identifier to
 * the broadcast address of the asker's subnet. The answer text and the broadcast address are first
 * checked as plain functions. The last test then runs the service over loopback, with one socket
 * asking, another standing in for the broadcast receivers, and an event recorder collecting the
 * log. Each datagram goes from log line to name lookup, and only a known name leads on to an
 * answer and a second log line.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/core/program/device_lookup.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/tests/gateway_fixture.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Takes the place of the device registry; an empty result means that the name is not registered.
std::string ByName(std::string_view name) {
  return name == "KDS1" ? "U1" : "";
}

TEST(DeviceLookupAnswer, Cases) {
  // The name stands between the first two colons. The answer is the text before the first ">",
  // then a colon, the identifier and ">", so "Q:KDS1:rest>tail" becomes "Q:KDS1:rest:U1>" and the
  // tail is lost.
  struct Case {
    const char* datagram;
    std::optional<std::string> answer;
  } cases[] = {
      {"Q:KDS1:>", "Q:KDS1::U1>"},
      {"Q:KDS1:", ":U1>"},  // no ">": the uid alone
      {"Q:KDS1:rest>tail", "Q:KDS1:rest:U1>"},
      {"Q:KDS1", std::nullopt},    // one colon only
      {"Q:KDS9:>", std::nullopt},  // not registered
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LookupAnswer(c.datagram, ByName), c.answer) << c.datagram;
}

TEST(DeviceLookupAnswer, BroadcastIsAlwaysTheSlash24Address) {
  EXPECT_EQ(SubnetBroadcast("192.168.1.23"), "192.168.1.255");
  EXPECT_EQ(SubnetBroadcast("10.0.0.1"), "10.0.0.255");
}

// Keeps the memo lines for the test. The lookup runs while the test goes on, so writing and
// reading both take the lock, and Lines returns a copy that later calls can't change.
class RecordingEvents : public GatewayEvents {
 public:
  void ConnectionRowAdded(int, const std::string&) override {}
  void ConnectionRowActive(int, bool) override {}
  void ClockText(const std::string&) override {}
  bool ShowLog() const override { return true; }
  void EndProgram() override {}
  void MemoLine(Memo memo, const std::string& line) override {
    std::lock_guard lock(mutex_);
    lines_.push_back((memo == Memo::kLower ? "2|" : "1|") + line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class UdpSocket {
 public:
  UdpSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the system choose a free port, so parallel runs don't collide. getsockname then
    // tells which one it was.
    sockaddr_in a = Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~UdpSocket() { close(fd_); }
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  void SendTo(int port, const std::string& text) {
    sockaddr_in a = Loopback(port);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::string Receive() {
    // Waits ten seconds at most, so a lost answer makes the comparison fail instead of hanging the
    // run.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return "<nothing>";
    char buffer[512];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

TEST(DeviceLookupServer, AnswersRegisteredNamesOnly) {
  const testsupport::TempFolder folder("program_lookup");
  const fs::path file = TMobileMgr::DeviceListFile(folder.path(), 0);
  // The list has "#KDS1", but the device is asked for as KDS1: the "#" is not part of the name to
  // look up.
  testing::WriteDeviceList(file, testing::DeviceRow("U1", "#KDS1", 1, "x"));
  TMobileMgr registry(file);
  registry.Load();

  UdpSocket asker;
  UdpSocket listener;  // stands for port 17992 of the subnet's broadcast address
  RecordingEvents events;
  std::vector<std::string> targets;
  // Declared last, so it is destroyed before the registry, events and targets it refers to. The
  // callback records the real broadcast address but returns loopback, which keeps the answer on
  // this machine.
  DeviceLookup lookup(registry, events,
                      {.bind_address = "127.0.0.1",
                       .port = 0,
                       .answer_port = listener.port(),
                       .answer_address = [&](std::string_view sender) {
                         targets.push_back(SubnetBroadcast(sender));
                         return std::string("127.0.0.1");
                       }});
  lookup.Start();

  // The datagrams without an answer go first. Once the answer to the third arrives, the two before
  // it have been handled too, and no waiting time is needed.
  asker.SendTo(lookup.Port(), "Q:KDS9:>");  // unknown: logged, not answered
  asker.SendTo(lookup.Port(), "no colons");
  asker.SendTo(lookup.Port(), "Q:KDS1:>");
  EXPECT_EQ(listener.Receive(), "Q:KDS1::U1>");
  // Stop has to come before targets is read, as the callback fills that vector without a lock.
  lookup.Stop();

  // A single entry shows that the address is worked out for the answered datagram alone.
  EXPECT_EQ(targets, std::vector<std::string>{"127.0.0.255"});
  const auto lines = events.Lines();
  // Three datagrams received and one answer sent make four lines, so a datagram that gets no
  // answer is logged as well.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr(", 127.0.0.1 =>> Q:KDS9:>"));
  EXPECT_THAT(lines[2], HasSubstr(", 127.0.0.1 =>> Q:KDS1:>"));
  EXPECT_THAT(lines[3], HasSubstr(", 127.0.0.1 <<= Q:KDS1::U1>"));
}

}  // namespace
}  // namespace gateway
