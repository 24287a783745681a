// One ping tick of the ping tester (resolve, one echo through the session) to 127.0.0.1, beside the
// floor: a bare Poco ICMPClient ping of the same address. Prints both and the ratio ours / floor, and the
// wait for an echo that gets no reply where a silent route exists (expected about 0.5 s). Needs the
// right to open raw ICMP sockets.
#include <Poco/Net/ICMPClient.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "pingtester/core/ping_session.h"
#include "pingtester/core/poco_ping.h"

namespace {

bool RawSocketsAllowed() {
  const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void BM_PingTick(benchmark::State& state) {
  if (!RawSocketsAllowed()) return state.SkipWithError("no raw-socket rights");
  pingtester::PocoResolver resolver;
  pingtester::PocoPinger pinger;
  pingtester::PingSession session(resolver, pinger);
  session.OnBnClickedOk("127.0.0.1");
  for (auto _ : state) session.OnTimer();
  if (session.failed() != 0) state.SkipWithError("echo failed");
}

void BM_BarePocoPing(benchmark::State& state) {
  if (!RawSocketsAllowed()) return state.SkipWithError("no raw-socket rights");
  Poco::Net::ICMPClient client(Poco::Net::SocketAddress::IPv4, 48, 128, 500000);
  for (auto _ : state) benchmark::DoNotOptimize(client.ping("127.0.0.1", 1));
}

BENCHMARK(BM_PingTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePocoPing)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = times_["BM_PingTick"];
    const double floor = times_["BM_BarePocoPing"];
    if (ours > 0 && floor > 0) {
      std::printf("ping tick %.1f us, bare Poco ping %.1f us, ratio %.2f\n", ours, floor, ours / floor);
    }
  }

 private:
  std::map<std::string, double> times_;
};

// An address of the documentation range that nobody answers: where a route to it exists, the echo waits
// its whole half second; without one the send fails at once.
void NoReplyWait() {
  if (!RawSocketsAllowed()) return;
  pingtester::PocoPinger pinger;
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
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  NoReplyWait();
  return 0;
}
