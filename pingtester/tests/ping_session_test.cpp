// The ping tester's counting through a scripted resolver and pinger, and one real echo to loopback.
#include "pingtester/core/ping_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "pingtester/core/poco_ping.h"
#include "platform/post_queue.h"

namespace pingtester {
namespace {

// Looks hosts up in a map the test fills, so no name service is needed. A host missing from the
// map throws, while one mapped to an empty list returns normally without an address; the tests
// rely on these being two different outcomes.
class FakeResolver final : public HostResolver {
 public:
  std::map<std::string, std::vector<HostAddress>> hosts;
  std::vector<HostAddress> Resolve(const std::string& host) override {
    const auto it = hosts.find(host);
    if (it == hosts.end()) throw std::runtime_error("host not found: " + host);
    return it->second;
  }
};

// Replies by script (true, false); throws when told to: a send error, or no right to send at all.
class FakePinger final : public EchoPinger {
 public:
  // Taken from the front, one for each ping that gets past the two throws. Once it is empty every
  // ping succeeds, so a script need only reach as far as its last failure.
  std::deque<bool> replies;
  bool cannot_send = false;
  bool no_permission = false;
  // Filled before Ping can throw, so refused sends are listed too and an empty list means Ping was
  // never called.
  std::vector<std::string> pinged;
  bool Ping(const std::string& address) override {
    pinged.push_back(address);
    if (cannot_send) throw std::runtime_error("Network is unreachable");
    if (no_permission) throw NoIcmpPermission("no datagram ICMP socket and no raw one");
    // The empty check has to come first, because front() on an empty deque is undefined.
    const bool reply = replies.empty() || replies.front();
    if (!replies.empty()) replies.pop_front();
    return reply;
  }
};

class PingSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver_.hosts["192.168.1.1"] = {{"192.168.1.1", true}};
    // The IPv6 address stands first and a second IPv4 one last, so taking simply the first or the
    // last entry would ping the wrong address.
    resolver_.hosts["dual.example"] = {{"2001:db8::1", false}, {"192.0.2.5", true}, {"192.0.2.6", true}};
    resolver_.hosts["v6only.example"] = {{"2001:db8::2", false}};
    resolver_.hosts["empty.example"] = {};
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) session_.OnTimer();
  }
  FakeResolver resolver_;
  FakePinger pinger_;
  // Gets no queue, so a tick has been counted by the time OnTimer returns and the tests can read
  // the numbers straight away.
  PingSession session_{resolver_, pinger_};
};

TEST_F(PingSessionTest, FourTicksOneFailure) {
  EXPECT_EQ(session_.OnBnClickedOk("192.168.1.1"), PingSession::Toggle::kStarted);
  pinger_.replies = {true, false, true, true};
  Ticks(4);
  EXPECT_EQ(session_.strSent(), "4");
  EXPECT_EQ(session_.strFail(), "1");
  // 4 sent less 1 failed leaves 3 of 4, which is 75 percent.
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
    // On the first pass nothing runs and the empty host starts nothing. On the second it stops the
    // previous host; without it the press below would only stop that run instead of starting the
    // new one.
    session_.OnBnClickedOk("");  // stop whatever ran
    session_.OnBnClickedOk(host);
    Ticks(3);
    // 3 for both hosts, not 6 for the second, because the counters start again with each run.
    EXPECT_EQ(session_.strSent(), "3") << host;
    EXPECT_EQ(session_.strFail(), "3") << host;
    EXPECT_EQ(session_.strRate(), "0.00 %") << host;
  }
  // Neither host gets as far as the pinger: one lookup throws, the other yields no IPv4 address.
  EXPECT_TRUE(pinger_.pinged.empty());
  session_.OnBnClickedOk("");
  session_.OnBnClickedOk("192.168.1.1");
  pinger_.cannot_send = true;
  // Ping throws on both ticks; the session has to turn each exception into a failed count rather
  // than let it out of OnTimer.
  EXPECT_NO_THROW(Ticks(2));
  EXPECT_EQ(session_.strFail(), "2");
}

// An empty lookup result is a case of its own: unlike the IPv6-only host above, it raises only the
// sent count.
TEST_F(PingSessionTest, AHostWithoutAnyAddressIsSentAndNotFailed) {
  session_.OnBnClickedOk("empty.example");
  Ticks(2);
  EXPECT_EQ(session_.strSent(), "2");
  EXPECT_EQ(session_.strFail(), "0");
  EXPECT_TRUE(pinger_.pinged.empty());
}

TEST_F(PingSessionTest, NoRightToSendIsFailedAndSaidUntilAnEchoGoesOut) {
  session_.OnBnClickedOk("192.168.1.1");
  pinger_.no_permission = true;
  Ticks(2);
  EXPECT_EQ(session_.strFail(), "2");
  EXPECT_TRUE(session_.no_permission());
  pinger_.no_permission = false;
  // The echo that goes out clears the flag but leaves the earlier failures, so the count stays at
  // 2 after three ticks.
  Ticks(1);
  EXPECT_FALSE(session_.no_permission());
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
  // The number is zeroed by the stop while its text still shows the last tick, so sent() and
  // strSent() differ here on purpose.
  EXPECT_EQ(session_.sent(), 0);
  EXPECT_EQ(session_.strSent(), "2");
  EXPECT_EQ(session_.OnBnClickedOk("192.168.1.1"), PingSession::Toggle::kStarted);
  pinger_.replies = {false};
  Ticks(1);
  // 1 and not 3: the two ticks of the first run are not carried over.
  EXPECT_EQ(session_.strSent(), "1");
  EXPECT_EQ(session_.strFail(), "1");
}

// An echo that waits until the test lets it answer, or until it is interrupted.
class HeldPinger final : public EchoPinger {
 public:
  // Counts the call and announces it before blocking, so WaitCalls can tell that an echo is under
  // way. Releases are counted rather than flagged, so one given before Ping is entered is not
  // lost, and each lets exactly one echo succeed. An interrupt lasts: every later Ping returns
  // false at once.
  bool Ping(const std::string&) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    // The one condition variable serves both a held Ping and WaitCalls, so all waiters are woken
    // and each checks its own condition.
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_ > 0 || interrupted_; });
    if (interrupted_) return false;
    --released_;
    return true;
  }
  void Interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  void Release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // `n` is the total since construction, not the number of new calls. The limit turns a worker
  // that never pings into a failed test instead of a hang.
  bool WaitCalls(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= n; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  int released_ = 0;
  bool interrupted_ = false;
};

// With the window's queue the lookup and the echo run on the session's worker; ticks are counted when their
// outcome comes back through the queue.
class PingWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver_.hosts["192.168.1.1"] = {{"192.168.1.1", true}};
    session_.SetOnCounted([this] { ++counted_; });
  }
  // The owner's loop until `n` ticks were counted.
  bool RunUntilCounted(int n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (counted_ < n && std::chrono::steady_clock::now() < limit) {
      // Waits in short slices, so the time limit is looked at again even when nothing is posted.
      queue_.WaitAndRun(std::chrono::milliseconds(100));
    }
    return counted_ >= n;
  }
  FakeResolver resolver_;
  HeldPinger pinger_;
  platform::PostQueue queue_;
  // Declared after the resolver, the pinger and the queue, so it is destroyed before them and its
  // worker never outlives what it uses.
  PingSession session_{resolver_, pinger_, &queue_};
  int counted_ = 0;
};

TEST_F(PingWorkerTest, TheTickReturnsAtOnceAndIsCountedWhenItsEchoComesBack) {
  session_.OnBnClickedOk("192.168.1.1");
  session_.OnTimer();
  // Without this wait the checks below would race with the worker's start.
  ASSERT_TRUE(pinger_.WaitCalls(1));
  // The echo is still waiting; the tick is not counted yet and a tick meanwhile is dropped.
  EXPECT_TRUE(session_.busy());
  session_.OnTimer();
  // Runs anything already posted, so the zero below means that no outcome exists yet, not that one
  // is still queued.
  queue_.RunPending();
  EXPECT_EQ(session_.sent(), 0);
  pinger_.Release();
  ASSERT_TRUE(RunUntilCounted(1));
  EXPECT_FALSE(session_.busy());
  EXPECT_EQ(session_.strSent(), "1");
  EXPECT_EQ(session_.strFail(), "0");
  // One call for two ticks: the second was dropped, not put off until the first had finished.
  EXPECT_EQ(pinger_.calls(), 1);
}

TEST_F(PingWorkerTest, AnOutcomeFromBeforeAPressIsNotCounted) {
  session_.OnBnClickedOk("192.168.1.1");
  session_.OnTimer();
  ASSERT_TRUE(pinger_.WaitCalls(1));
  session_.OnBnClickedOk("192.168.1.1");  // stop
  session_.OnBnClickedOk("192.168.1.1");  // and start again
  pinger_.Release();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for busy() to end instead of using RunUntilCounted, since the discarded outcome never
  // raises counted_.
  while (session_.busy() && std::chrono::steady_clock::now() < limit) {
    queue_.WaitAndRun(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(session_.busy());
  EXPECT_EQ(counted_, 0);
  EXPECT_EQ(session_.sent(), 0);
  session_.OnTimer();
  // May come before the worker has entered Ping, as the release is kept for it.
  pinger_.Release();
  ASSERT_TRUE(RunUntilCounted(1));
  EXPECT_EQ(session_.sent(), 1);
}

TEST_F(PingWorkerTest, StopDuringAnEchoWaitEndsAtOnce) {
  session_.OnBnClickedOk("192.168.1.1");
  session_.OnTimer();
  ASSERT_TRUE(pinger_.WaitCalls(1));
  session_.Stop();  // would wait forever without the interrupt
  // Gives an outcome left over from the interrupted echo its chance to run, so the zero below
  // shows it is not counted.
  queue_.RunPending();
  EXPECT_EQ(counted_, 0);
  // After Stop a tick starts no echo, so the call count stays at 1.
  session_.OnTimer();
  EXPECT_EQ(pinger_.calls(), 1);
}

// The rate is the share of echoes that did not fail: 200 sent and 3 failed give 197 of 200, or
// 98.50, and 2 of 3 is rounded up to 66.67.
TEST(PingRateTest, FormatsTwoDecimalsAndAPercentSign) {
  EXPECT_EQ(PingSession::FormatRate(4, 1), "75.00 %");
  EXPECT_EQ(PingSession::FormatRate(200, 3), "98.50 %");
  EXPECT_EQ(PingSession::FormatRate(3, 1), "66.67 %");
  EXPECT_EQ(PingSession::FormatRate(1, 0), "100.00 %");
}

// Finds out by opening a raw ICMP socket and closing it again. On failure errno stays as socket()
// set it, which the skip message below relies on.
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
