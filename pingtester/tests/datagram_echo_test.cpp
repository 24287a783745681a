// The unprivileged echo and the pinger's choice of socket, against 127.0.0.1. The cases that depend on the
// system's rules run in a child process in a network namespace of its own, with loopback up and
// net.ipv4.ping_group_range and CAP_NET_RAW set as each case needs; where no namespace can be made they
// run as the system stands, or are skipped when it does not fit.
#include "pingtester/core/datagram_echo.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "pingtester/core/icmp_pinger.h"

namespace pingtester {
namespace {

using namespace std::chrono_literals;
using Result = DatagramEcho::Result;

struct Network {
  bool ping_sockets = false;  // ping_group_range holds every group
  bool raw_sockets = true;    // CAP_NET_RAW kept
};

bool LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

bool DropRawSockets() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
  data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

constexpr int kNoNamespace = 77;

// `body`'s result as the exit status of a child in a fresh network namespace set up as `network` says;
// nullopt when this process may not make one.
std::optional<int> InFreshNetwork(Network network, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) ::_exit(kNoNamespace);
    // The namespace starts with the kernel's "1 0": no group may open a datagram ICMP socket.
    if (network.ping_sockets) {
      std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
      range << "0 2147483647" << std::flush;
      if (!range) ::_exit(kNoNamespace);
    }
    if (!network.raw_sockets && !DropRawSockets()) ::_exit(kNoNamespace);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  return WEXITSTATUS(status);
}

int EchoToLoopback(std::chrono::milliseconds wait = 500ms, bool interrupted = false) {
  DatagramEcho echo;
  if (interrupted) echo.Interrupt();
  return static_cast<int>(echo.Ping("127.0.0.1", 48, 128, wait));
}

TEST(DatagramEchoTest, LoopbackAnswersWithoutRawSocketRights) {
  if (EchoToLoopback() != static_cast<int>(Result::kNotPermitted)) {
    // This system gives datagram ICMP sockets to this user already.
    EXPECT_EQ(EchoToLoopback(), static_cast<int>(Result::kReply));
  }
  const auto status =
      InFreshNetwork({.ping_sockets = true, .raw_sockets = false}, [] { return EchoToLoopback(); });
  if (!status) GTEST_SKIP() << "no network namespace of our own here";
  EXPECT_EQ(*status, static_cast<int>(Result::kReply));
}

TEST(DatagramEchoTest, RefusedByTheGroupRangeIsNotPermitted) {
  const auto status =
      InFreshNetwork({.ping_sockets = false, .raw_sockets = true}, [] { return EchoToLoopback(); });
  if (!status) GTEST_SKIP() << "no network namespace of our own here";
  EXPECT_EQ(*status, static_cast<int>(Result::kNotPermitted));
}

TEST(DatagramEchoTest, AnInterruptedWaitEndsWithoutTheReply) {
  // An hour's wait: only the interrupt can end it before the reply comes.
  const auto status = InFreshNetwork({.ping_sockets = true, .raw_sockets = true},
                                     [] { return EchoToLoopback(std::chrono::hours(1), true); });
  if (!status) GTEST_SKIP() << "no network namespace of our own here";
  EXPECT_EQ(*status, static_cast<int>(Result::kNoReply));
}

TEST(DatagramEchoTest, AnAddressThatIsNoIpv4AddressFails) {
  DatagramEcho echo;
  EXPECT_EQ(echo.Ping("2001:db8::1", 48, 128, 500ms), Result::kFailed);
  EXPECT_FALSE(echo.error().empty());
}

// The pinger's verdict in a child: 1 reply, 0 none, 2 no right to send, 3 another error.
int PingerVerdict() {
  try {
    IcmpPinger pinger;
    return pinger.Ping("127.0.0.1") ? 1 : 0;
  } catch (const NoIcmpPermission&) {
    return 2;
  } catch (...) {
    return 3;
  }
}

TEST(IcmpPingerTest, DatagramSocketsFirstThenRawOnesThenNoPermission) {
  const struct {
    Network network;
    int verdict;
  } cases[] = {
      {{.ping_sockets = true, .raw_sockets = false}, 1},
      {{.ping_sockets = false, .raw_sockets = true}, 1},
      {{.ping_sockets = false, .raw_sockets = false}, 2},
  };
  for (const auto& c : cases) {
    const auto status = InFreshNetwork(c.network, PingerVerdict);
    if (!status) GTEST_SKIP() << "no network namespace of our own here";
    EXPECT_EQ(*status, c.verdict) << "ping sockets " << c.network.ping_sockets << ", raw sockets "
                                  << c.network.raw_sockets;
  }
}

}  // namespace
}  // namespace pingtester
