#include "termmanager/core/msg_serv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace termmanager {
namespace {

using namespace std::chrono_literals;

class MsgServTest : public ::testing::Test {
 protected:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> messages_;
  std::vector<std::string> log_;

  MsgServ::Options Loopback() {
    MsgServ::Options o;
    o.address = "127.0.0.1";
    o.port = 0;
    return o;
  }
  std::unique_ptr<MsgServ> Make(MsgServ::Options o) {
    return std::make_unique<MsgServ>(
        o,
        [this](const std::string& from, const std::string& text) {
          std::lock_guard lock(mutex_);
          messages_.emplace_back(from, text);
          cv_.notify_all();
        },
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          log_.push_back(line);
          cv_.notify_all();
        });
  }
  static int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  static void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // True when the peer closed the connection within `limit`.
  static bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    const auto us = std::chrono::microseconds(limit).count();
    // Whole seconds apart: a tv_usec of a million or more is refused, and the read would wait for ever.
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, done);
  }
};

TEST(MsgServNudge, TerminalFromTheFirstThreeCharacters) {
  EXPECT_EQ(NudgedTerminal("005 come to table 3"), 5);
  EXPECT_EQ(NudgedTerminal("12"), 12);
  EXPECT_EQ(NudgedTerminal("abc"), 0);
  EXPECT_EQ(NudgedTerminal(""), 0);
}

TEST_F(MsgServTest, LinesBecomeMessages) {
  auto server = Make(Loopback());
  ASSERT_TRUE(server->Start());
  const int fd = Connect(server->port());
  Send(fd, "005 hello\r\n200 ");
  Send(fd, "second\n");
  ASSERT_TRUE(WaitFor([&] { return messages_.size() == 2; }));
  EXPECT_EQ(messages_[0], std::make_pair(std::string("127.0.0.1"), std::string("005 hello")));
  EXPECT_EQ(messages_[1].second, "200 second");
  ::close(fd);
}

TEST_F(MsgServTest, OverlongLineEndsItsConnection) {
  auto server = Make(Loopback());
  ASSERT_TRUE(server->Start());
  const int fd = Connect(server->port());
  Send(fd, std::string(1500, 'x'));
  EXPECT_TRUE(ClosedWithin(fd, 3s));
  ASSERT_TRUE(WaitFor([&] { return !log_.empty(); }));
  EXPECT_NE(log_[0].find("refused"), std::string::npos);
  EXPECT_TRUE(messages_.empty());
  ::close(fd);
}

TEST_F(MsgServTest, ConnectionsAreCappedAndIdleOnesClosed) {
  MsgServ::Options o = Loopback();
  o.max_connections = 2;
  o.idle = 200ms;
  auto server = Make(o);
  ASSERT_TRUE(server->Start());
  const int a = Connect(server->port());
  const int b = Connect(server->port());
  Send(a, "001\n");
  Send(b, "002\n");
  ASSERT_TRUE(WaitFor([&] { return messages_.size() == 2; }));  // both are being served
  const int c = Connect(server->port());
  EXPECT_TRUE(ClosedWithin(c, 2s));  // the third is refused
  EXPECT_TRUE(ClosedWithin(a, 3s));  // idle
  EXPECT_TRUE(ClosedWithin(b, 3s));
  ASSERT_TRUE(WaitFor([&] { return log_.size() == 3; }));
  EXPECT_EQ(log_[0], "message server: 127.0.0.1: too many connections, refused");
  EXPECT_EQ(log_[1], "message server: 127.0.0.1: idle, closed");
  EXPECT_EQ(log_[2], "message server: 127.0.0.1: idle, closed");
  for (int fd : {a, b, c}) ::close(fd);
}

TEST_F(MsgServTest, TakenPortIsLoggedAndRefused) {
  auto first = Make(Loopback());
  ASSERT_TRUE(first->Start());
  MsgServ::Options o = Loopback();
  o.port = first->port();
  auto second = Make(o);
  EXPECT_FALSE(second->Start());
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_[0].find(std::to_string(first->port())), std::string::npos);
  second->Stop();  // harmless
}

}  // namespace
}  // namespace termmanager
