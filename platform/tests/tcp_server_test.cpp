// The TCP server over loopback: connections served on threads of their own and reaped when they end, the
// connection limit, a stop that ends waits in progress, no descriptor left behind by a failed start, and
// a process out of descriptors (in a child with a low RLIMIT_NOFILE): no spinning, one log line, the
// reserve handed to the program, accepting again once a connection ends.
#include "platform/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/eventually.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

std::size_t Threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The open descriptors, found without opening one (as listing /proc/self/fd would).
std::vector<int> Descriptors() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> open;
  for (int fd = 0; fd < static_cast<int>(std::min<rlim_t>(limit.rlim_max, 1 << 16)); ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) open.push_back(fd);
  }
  return open;
}
std::size_t OpenDescriptors() {
  return Descriptors().size();
}
// The descriptor limit under which exactly `room` more descriptors can be opened.
rlim_t LimitWithRoomFor(int room) {
  const std::vector<int> open = Descriptors();
  std::size_t i = 0;
  for (int n = 0;; ++n) {
    if (i < open.size() && open[i] == n) {
      ++i;
    } else if (room-- == 0) {
      return static_cast<rlim_t>(n);
    }
  }
}

int ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// The next byte from `fd` within `limit`; -1 when the peer closed, -2 when nothing came.
int ReadByte(int fd, std::chrono::milliseconds limit = 10s) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -2;
  unsigned char c = 0;
  return ::recv(fd, &c, 1, 0) == 1 ? c : -1;
}

// Sends "+" and then reads until the peer or Stop ends the connection.
void GreetAndDrain(int fd, const std::string& = {}) {
  ::send(fd, "+", 1, MSG_NOSIGNAL);
  char buffer[256];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

TcpServer::Options Loopback() {
  TcpServer::Options options;
  options.address = "127.0.0.1";
  return options;
}

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> lines;
  TcpServer::Log Log() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST(TcpServer, EachConnectionIsServedOnAThreadOfItsOwn) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<std::string> peers;
  TcpServer server(Loopback(),
                   [&](int fd, const std::string& peer) {
                     {
                       std::lock_guard lock(mutex);
                       threads.insert(std::this_thread::get_id());
                       peers.push_back(peer);
                     }
                     char buffer[64];
                     for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                       ::send(fd, buffer, n, MSG_NOSIGNAL);
                   },
                   {});
  ASSERT_FALSE(server.Start());
  ASSERT_NE(server.Port(), 0);
  const int a = ConnectTo(server.Port());
  const int b = ConnectTo(server.Port());
  // b is answered while a's handler still waits on a: they do not share a thread.
  ASSERT_EQ(::send(b, "b", 1, 0), 1);
  EXPECT_EQ(ReadByte(b), 'b');
  ASSERT_EQ(::send(a, "a", 1, 0), 1);
  EXPECT_EQ(ReadByte(a), 'a');
  EXPECT_EQ(server.Connections(), 2u);
  ::close(a);
  ::close(b);
  ASSERT_TRUE(Eventually([&] { return server.Connections() == 0; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(peers, std::vector<std::string>(2, "127.0.0.1"));
}

TEST(TcpServer, FinishedConnectionsLeaveNoThreadBehind) {
  TcpServer server(Loopback(), GreetAndDrain, {});
  ASSERT_FALSE(server.Start());
  const std::size_t idle = Threads();
  for (int i = 0; i < 40; ++i) {
    const int fd = ConnectTo(server.Port());
    EXPECT_EQ(ReadByte(fd), '+');
    ::close(fd);
  }
  EXPECT_TRUE(Eventually([&] { return Threads() == idle; })) << Threads() << " threads, " << idle << " idle";
}

TEST(TcpServer, StopEndsIdleConnectionsAndReadsInProgress) {
  std::atomic<int> entered{0};
  std::atomic<std::size_t> received{0};
  std::atomic<int> ended{0};
  TcpServer server(Loopback(),
                   [&](int fd, const std::string&) {
                     ++entered;
                     char buffer[64];
                     for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                       received += static_cast<std::size_t>(n);
                     ++ended;
                   },
                   {});
  const std::size_t before = OpenDescriptors();
  ASSERT_FALSE(server.Start());
  const int idle = ConnectTo(server.Port());
  const int partial = ConnectTo(server.Port());
  ASSERT_EQ(::send(partial, "<pivorad cmd=", 13, 0), 13);  // a request cut short: its reader waits for more
  ASSERT_TRUE(Eventually([&] { return entered == 2 && received == 13; }));
  server.Stop();
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(server.Connections(), 0u);
  EXPECT_EQ(ReadByte(idle), -1);  // closed by the server
  EXPECT_EQ(ReadByte(partial), -1);
  ::close(idle);
  ::close(partial);
  EXPECT_EQ(OpenDescriptors(), before);
  server.Stop();  // harmless
}

TEST(TcpServer, ConnectionsOverTheLimitAreClosedOrWait) {
  for (const auto over : {TcpServer::OverLimit::kClose, TcpServer::OverLimit::kWait}) {
    SCOPED_TRACE(over == TcpServer::OverLimit::kClose ? "close" : "wait");
    std::atomic<int> now{0}, most{0};
    Recorder log;
    TcpServer::Options options = Loopback();
    options.max_connections = 2;
    options.over_limit = over;
    TcpServer server(
        options,
        [&](int fd, const std::string&) {
          const int n = ++now;
          for (int seen = most; n > seen && !most.compare_exchange_weak(seen, n);) {
          }
          GreetAndDrain(fd);
          --now;
        },
        log.Log());
    ASSERT_FALSE(server.Start());
    const int a = ConnectTo(server.Port());
    const int b = ConnectTo(server.Port());
    ASSERT_EQ(ReadByte(a), '+');
    ASSERT_EQ(ReadByte(b), '+');
    const int c = ConnectTo(server.Port());
    if (over == TcpServer::OverLimit::kClose) {
      EXPECT_EQ(ReadByte(c), -1);
      ASSERT_TRUE(Eventually([&] { return !log.Lines().empty(); }));
      EXPECT_EQ(log.Lines()[0], "127.0.0.1: too many connections, refused");
    } else {
      ::close(a);
      EXPECT_EQ(ReadByte(c), '+');  // taken from the listen queue once a's connection ended
      EXPECT_TRUE(log.Lines().empty());
    }
    EXPECT_EQ(most, 2);
    // `a` is closed once only (above when waiting): its number may belong to the server by now.
    if (over == TcpServer::OverLimit::kClose) ::close(a);
    for (const int fd : {b, c}) ::close(fd);
  }
}

// A connection that ends while the server stops: its wake-up and the stop's may be read as one by the
// acceptor, which must still see the stop rather than wait for a next wake-up that never comes (a lost
// stop hangs here, in Stop, within a few hundred rounds; ctest's time-out then fails the test).
TEST(TcpServer, StopWhileAConnectionEndsReturns) {
  for (int round = 0; round < 2000; ++round) {
    std::atomic<bool> served{false};
    TcpServer server(Loopback(), [&](int, const std::string&) { served = true; }, {});
    ASSERT_FALSE(server.Start());
    const int fd = ConnectTo(server.Port());
    while (!served) std::this_thread::yield();
    // The stop comes at a point that moves across the connection's end from round to round.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 50);
    while (std::chrono::steady_clock::now() < until) {
    }
    server.Stop();
    ::close(fd);
  }
}

TEST(TcpServer, AFailedStartLeavesNoDescriptorOpen) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length);

  const std::size_t before = OpenDescriptors();
  const struct {
    const char* address;
    std::uint16_t port;
    std::errc error;
  } cases[] = {{"127.0.0.1", ntohs(a.sin_port), std::errc::address_in_use},
               {"127.0.0.", 0, std::errc::invalid_argument},
               {"::1", 0, std::errc::invalid_argument}};
  for (const auto& c : cases) {
    TcpServer::Options options;
    options.address = c.address;
    options.port = c.port;
    TcpServer server(options, GreetAndDrain, {});
    EXPECT_EQ(server.Start(), std::make_error_code(c.error)) << c.address;
    EXPECT_EQ(OpenDescriptors(), before) << c.address;
  }
  ::close(taken);
}

// Descriptors running out at every step of the start: the socket, the wake descriptor, the reserve.
TEST(TcpServer, AStartShortOfDescriptorsLeavesNoneOpen) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers check memory through pipes of their own and misreport with none left";
#endif
  const std::size_t before = OpenDescriptors();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<std::string> outcomes;
  for (int room = 0; room <= TcpServer::kReserveDescriptors + 3; ++room) {
    TcpServer server(Loopback(), GreetAndDrain, {});
    rlimit low = saved;
    low.rlim_cur = LimitWithRoomFor(room);
    ::setrlimit(RLIMIT_NOFILE, &low);
    std::string outcome = "started";
    try {
      if (server.Start()) outcome = "refused";
    } catch (const std::system_error& error) {
      outcome = std::string(error.what()).substr(0, std::string(error.what()).find(':'));
    }
    server.Stop();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    outcomes.push_back(outcome);
    EXPECT_EQ(OpenDescriptors(), before) << "room for " << room << ": " << outcome;
  }
  EXPECT_EQ(outcomes.front(), "socket");
  EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), "eventfd"), outcomes.end());
  EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), "reserve descriptors"), outcomes.end());
  EXPECT_EQ(outcomes.back(), "started");
}

// The lines a child process writes to a pipe, read with a limit.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line, or "" when none came within the limit or the writer is gone.
  std::string Next(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

void Report(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

// The child: a server with room for `served` connections besides its own descriptors and the reserve.
// Reports "port N", "served" per connection, "log <line> open=<connections>", and answers the commands
// 'c' (its CPU time in microseconds), 'p' (how many descriptors it can open now, up to 8); at the end of
// the commands it stops the server and reports whether every descriptor it opened was closed.
[[noreturn]] void RunChild(int report, int commands, int served) {
  try {
    TcpServer* server_pointer = nullptr;
    TcpServer server(
        Loopback(),
        [&](int fd, const std::string&) {
          Report(report, "served");
          GreetAndDrain(fd);
        },
        [&](const std::string& line) {
          Report(report, "log " + line + " open=" + std::to_string(server_pointer->Connections()));
        });
    server_pointer = &server;
    const std::size_t before = OpenDescriptors();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = LimitWithRoomFor(2 + TcpServer::kReserveDescriptors + served);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (server.Start()) _exit(3);
    Report(report, "port " + std::to_string(server.Port()));
    char command = 0;
    while (::read(commands, &command, 1) == 1) {
      if (command == 'c') {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long long us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                             usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        Report(report, "cpu " + std::to_string(us));
      } else if (command == 'p') {
        std::vector<int> opened;
        for (int i = 0; i < 8; ++i) {
          const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          if (fd < 0) break;
          opened.push_back(fd);
        }
        for (const int fd : opened) ::close(fd);
        Report(report, "probe " + std::to_string(opened.size()));
      }
    }
    server.Stop();
    const std::size_t after = OpenDescriptors();
    Report(report, after == before ? "end closed"
                                   : "end leaked " + std::to_string(before) + " " + std::to_string(after));
    _exit(0);
  } catch (...) {
    _exit(2);
  }
}

// The clients that have no byte to read yet.
std::vector<int> Unanswered(const std::vector<int>& clients) {
  std::vector<int> quiet;
  for (const int fd : clients) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) quiet.push_back(fd);
  }
  return quiet;
}

TEST(TcpServer, RunningOutOfDescriptorsPausesAcceptingUntilAConnectionEnds) {
  constexpr int kServed = 8;
  constexpr int kClients = kServed + 4;  // the rest wait in the listen queue
  int report[2], commands[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::close(commands[1]);
    RunChild(report[1], commands[0], kServed);
  }
  ::close(report[1]);
  ::close(commands[0]);
  LineReader lines(report[0]);
  int served = 0;
  std::vector<std::string> logs;
  // The child's next line that starts with `prefix`, noting the others on the way; "" when they stop.
  const auto take = [&](const std::string& prefix) {
    for (;;) {
      const std::string line = lines.Next();
      if (line.empty() || line.rfind(prefix, 0) == 0) return line;
      if (line == "served") ++served;
      if (line.rfind("log ", 0) == 0) logs.push_back(line);
    }
  };
  const auto ask = [&](char command, const std::string& answer) {
    EXPECT_EQ(::write(commands[1], &command, 1), 1);
    return take(answer);
  };

  const std::string port_line = take("port ");
  ASSERT_FALSE(port_line.empty());
  const auto port = static_cast<std::uint16_t>(std::stoi(port_line.substr(5)));
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(ConnectTo(port));

  // Accepting stops where the descriptors run out, with one log line.
  const std::string log = take("log ");
  ASSERT_FALSE(log.empty());
  logs.push_back(log);
  EXPECT_NE(log.find("Too many open files; no new connections until one ends"), std::string::npos) << log;
  const int open = std::stoi(log.substr(log.rfind("open=") + 5));
  EXPECT_GE(open, 1);
  EXPECT_LT(open, kClients);
  std::vector<int> waiting;  // the clients not served
  ASSERT_TRUE(Eventually([&] {
    waiting = Unanswered(clients);
    return waiting.size() == static_cast<std::size_t>(kClients - open);
  }));

  // Waiting costs no CPU: a server spinning on accept would use most of a CPU over this second and a half.
  const long long cpu_before = std::stoll(ask('c', "cpu ").substr(4));
  std::this_thread::sleep_for(1500ms);
  const long long cpu_after = std::stoll(ask('c', "cpu ").substr(4));
  EXPECT_LT(cpu_after - cpu_before, 300000) << "microseconds of CPU while waiting";
  // The reserve is the program's while the server waits.
  EXPECT_EQ(ask('p', "probe "), "probe 8");

  // A connection ends: the next one in the queue is served, and the shortage is not logged again.
  const auto greeted = std::find_if(clients.begin(), clients.end(), [&](int fd) {
    return std::find(waiting.begin(), waiting.end(), fd) == waiting.end();
  });
  ASSERT_NE(greeted, clients.end());
  ::close(*greeted);
  clients.erase(greeted);
  EXPECT_TRUE(Eventually([&] { return Unanswered(waiting).size() == waiting.size() - 1; }));

  for (const int fd : clients) ::close(fd);
  ::close(commands[1]);
  EXPECT_EQ(take("end "), "end closed");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(logs.size(), 1u) << logs.back();
  ::close(report[0]);
}

}  // namespace
}  // namespace platform
