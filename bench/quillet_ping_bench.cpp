// One ping tick of the ping tester to 127.0.0.1 as the dialog runs it (the lookup and the program's echo on
// the session's worker, the count back through the window's queue), beside the floor: a bare Poco
// ICMPClient ping of the same address. Prints both and the ratio ours / floor, and the wait for an echo
// that gets no reply where a silent route exists (expected about 0.5 s). The floor needs the right to open
// raw ICMP sockets; our echo takes a datagram ICMP socket where the system gives one.
#include <Poco/Net/ICMPClient.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "bench/benchmark_usage.h"
#include "bench/time_ratio_reporter.h"
#include "pingtester/core/icmp_pinger.h"
#include "pingtester/core/ping_session.h"
#include "pingtester/core/poco_ping.h"
#include "platform/post_queue.h"

namespace {

bool RawSocketsAllowed() {
  const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void BM_PingTick(benchmark::State& state) {
  pingtester::PocoResolver resolver;
  pingtester::IcmpPinger pinger;
  platform::PostQueue window;
  pingtester::PingSession session(resolver, pinger, &window);
  session.OnBnClickedOk("127.0.0.1");
  for (auto _ : state) {
    session.OnTimer();
    while (session.busy()) window.WaitAndRun(std::chrono::seconds(1));
  }
  if (session.no_permission()) return state.SkipWithError("no right to send an echo");
  if (session.failed() != 0) state.SkipWithError("echo failed");
}

void BM_BarePocoPing(benchmark::State& state) {
  if (!RawSocketsAllowed()) return state.SkipWithError("no raw-socket rights");
  Poco::Net::ICMPClient client(Poco::Net::SocketAddress::IPv4, 48, 128, 500000);
  for (auto _ : state) benchmark::DoNotOptimize(client.ping("127.0.0.1", 1));
}

BENCHMARK(BM_PingTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePocoPing)->Unit(benchmark::kMicrosecond);

// An address of the documentation range that nobody answers: where a route to it exists, the echo waits
// its whole half second; without one the send fails at once.
void NoReplyWait() {
  pingtester::IcmpPinger pinger;
  const auto start = std::chrono::steady_clock::now();
  bool reply = true;
  try {
    reply = pinger.Ping("198.51.100.1");
  } catch (const std::exception& e) {
    std::printf("no-reply wait: the echo could not be sent (%s)\n", e.what());
    return;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (reply) {
    std::printf("no-reply wait: 198.51.100.1 answered; no silent route here\n");
  } else if (seconds < 0.1) {
    std::printf("no-reply wait: failed after %.3f s, so no silent route here\n", seconds);
  } else {
    std::printf("no-reply wait: %.3f s (expected about 0.5 s)\n", seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = bench::AnswerHelpOrVersion(
          argc, argv, "Ping 测试的一次检测（解析和一个回显）到 127.0.0.1，与 Poco 的裸回显相比"))
    return *status;
  benchmark::Initialize(&argc, argv);
  bench::TimeRatioReporter reporter("BM_PingTick", "ping tick", "BM_BarePocoPing", "bare Poco ping");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  NoReplyWait();
  return 0;
}
