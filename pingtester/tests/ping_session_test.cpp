// The ping tester's counting through a scripted resolver and pinger, and one real echo to loopback.
#include "pingtester/core/ping_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>

#include "pingtester/core/poco_ping.h"

namespace pingtester {
namespace {

class FakeResolver final : public HostResolver {
 public:
  std::map<std::string, std::vector<HostAddress>> hosts;
  std::vector<HostAddress> Resolve(const std::string& host) override {
    const auto it = hosts.find(host);
    if (it == hosts.end()) throw std::runtime_error("host not found: " + host);
    return it->second;
  }
};

// Replies by script (true, false); throws when told to, as Poco does without raw-socket rights.
class FakePinger final : public EchoPinger {
 public:
  std::deque<bool> replies;
  bool cannot_send = false;
  std::vector<std::string> pinged;
  bool Ping(const std::string& address) override {
    pinged.push_back(address);
    if (cannot_send) throw std::runtime_error("Operation not permitted");
    const bool reply = replies.empty() || replies.front();
    if (!replies.empty()) replies.pop_front();
    return reply;
  }
};

class PingSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver_.hosts["192.168.1.1"] = {{"192.168.1.1", true}};
    resolver_.hosts["dual.example"] = {{"2001:db8::1", false}, {"192.0.2.5", true}, {"192.0.2.6", true}};
    resolver_.hosts["v6only.example"] = {{"2001:db8::2", false}};
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) session_.OnTimer();
  }
  FakeResolver resolver_;
  FakePinger pinger_;
  PingSession session_{resolver_, pinger_};
};

TEST_F(PingSessionTest, FourTicksOneFailure) {
  EXPECT_EQ(session_.OnBnClickedOk("192.168.1.1"), PingSession::Toggle::kStarted);
  pinger_.replies = {true, false, true, true};
  Ticks(4);
  EXPECT_EQ(session_.strSent(), "4");
  EXPECT_EQ(session_.strFail(), "1");
  EXPECT_EQ(session_.strRate(), "75.00 %");
  EXPECT_EQ(pinger_.pinged, std::vector<std::string>(4, "192.168.1.1"));
}

TEST_F(PingSessionTest, TheFirstIpv4AddressIsPinged) {
  session_.OnBnClickedOk("dual.example");
  Ticks(1);
  EXPECT_EQ(pinger_.pinged, std::vector<std::string>{"192.0.2.5"});
  EXPECT_EQ(session_.strFail(), "0");
}

TEST_F(PingSessionTest, UnresolvableNoIpv4OrUnsendableCountAsFailedAndTicksGoOn) {
  for (const char* host : {"nowhere.invalid", "v6only.example"}) {
    session_.OnBnClickedOk("");  // stop whatever ran
    session_.OnBnClickedOk(host);
    Ticks(3);
    EXPECT_EQ(session_.strSent(), "3") << host;
    EXPECT_EQ(session_.strFail(), "3") << host;
    EXPECT_EQ(session_.strRate(), "0.00 %") << host;
  }
  EXPECT_TRUE(pinger_.pinged.empty());
  session_.OnBnClickedOk("");
  session_.OnBnClickedOk("192.168.1.1");
  pinger_.cannot_send = true;
  EXPECT_NO_THROW(Ticks(2));
  EXPECT_EQ(session_.strFail(), "2");
}

TEST_F(PingSessionTest, ButtonTogglesAndResetsTheCounters) {
  EXPECT_EQ(session_.OnBnClickedOk(""), PingSession::Toggle::kNothing);
  EXPECT_TRUE(session_.idle());
  EXPECT_EQ(session_.OnBnClickedOk("192.168.1.1"), PingSession::Toggle::kStarted);
  Ticks(2);
  // Stopping works with the box emptied; the painted texts stay until the next tick.
  EXPECT_EQ(session_.OnBnClickedOk(""), PingSession::Toggle::kStopped);
  EXPECT_TRUE(session_.idle());
  EXPECT_EQ(session_.sent(), 0);
  EXPECT_EQ(session_.strSent(), "2");
  EXPECT_EQ(session_.OnBnClickedOk("192.168.1.1"), PingSession::Toggle::kStarted);
  pinger_.replies = {false};
  Ticks(1);
  EXPECT_EQ(session_.strSent(), "1");
  EXPECT_EQ(session_.strFail(), "1");
}

TEST(PingRateTest, FormatsTwoDecimalsAndAPercentSign) {
  EXPECT_EQ(PingSession::FormatRate(4, 1), "75.00 %");
  EXPECT_EQ(PingSession::FormatRate(200, 3), "98.50 %");
  EXPECT_EQ(PingSession::FormatRate(3, 1), "66.67 %");
  EXPECT_EQ(PingSession::FormatRate(1, 0), "100.00 %");
}

bool RawSocketsAllowed() {
  const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(PocoPingTest, EchoToLoopback) {
  if (!RawSocketsAllowed()) {
    GTEST_SKIP() << "no right to open a raw ICMP socket here (" << std::strerror(errno) << ")";
  }
  PocoResolver resolver;
  PocoPinger pinger;
  const auto addresses = resolver.Resolve("127.0.0.1");
  ASSERT_FALSE(addresses.empty());
  EXPECT_TRUE(addresses[0].ipv4);
  PingSession session(resolver, pinger);
  session.OnBnClickedOk("127.0.0.1");
  session.OnTimer();
  session.OnTimer();
  EXPECT_EQ(session.strFail(), "0");
  EXPECT_EQ(session.strRate(), "100.00 %");
}

}  // namespace
}  // namespace pingtester
