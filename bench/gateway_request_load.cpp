// Load driver for the gateway's request path over loopback. Prints each figure beside its reference:
//  1. a local command (check): median round trip vs a raw loopback TCP echo (reference 2 x echo + 100 us);
//  2. a back-office request with the simulated back office answering at once: median exchange vs the 50 ms
//     pause of a polling wait; then 32 handhelds at once, every reply checked against its own request;
//  3. a 4 MiB request framed from 1-byte and 1460-byte segments: time per byte as the size doubles.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "back_office_sim/back_office_sim.h"
#include "bench/load_timing.h"
#include "gateway/core/command_handlers.h"
#include "gateway/core/gateway_core.h"
#include "gateway/core/mobile_mgr.h"
#include "gateway/core/pda_client.h"
#include "gateway/core/request_framer.h"
#include "gateway/core/text_helpers.h"
#include "handheld/handheld_client.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

using bench::Median;

// Device names are the uids, so every reply names the handheld and the request it answers.
class EchoDevices final : public gateway::DeviceDirectory {
 public:
  std::string DeviceName(const std::string& uid) override { return uid; }
  std::string LastReply(const std::string&) override { return {}; }
  void StoreLastReply(const std::string&, const std::string&) override {}
};

void OrderRequest(gateway::TPDAClient& c) {
  c.RequestLines() = {c.Header("DC") + "#" + c.Child(1)};
  c.SetExpectedReplyCode("DC");
}
void OrderReply(gateway::TPDAClient& c) {
  gateway::AddChildText(c.ReplyElement(), "header", c.ReplyLine(1));
}

constexpr gateway::CommandEntry kCommands[] = {
    {"check", gateway::CommandKind::kLocal, gateway::CheckRequest, nullptr},
    {"adddish", gateway::CommandKind::kAsks, OrderRequest, OrderReply},
};
constexpr gateway::ReplyCodeEntry kReplyCodes[] = {{"DC", "adddish"}};

// A raw loopback echo: the reference round trip.
double EchoMedianMicros(std::size_t message_size, int rounds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread server([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) ::send(fd, buffer.data(), n, 0);
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const std::string message(message_size, 'x');
  std::vector<char> buffer(message_size);
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    ::send(fd, message.data(), message.size(), 0);
    for (std::size_t got = 0; got < message_size;) got += ::recv(fd, buffer.data(), message_size - got, 0);
    times.push_back(Micros(Clock::now() - start));
  }
  ::close(fd);
  server.join();
  ::close(listener);
  return Median(times);
}

struct Bench {
  fs::path folder;
  gateway::GatewayContext context;
  EchoDevices devices;
  std::unique_ptr<gateway::TMobileMgr> mobiles;
  std::unique_ptr<back_office_sim::BackOfficeSim> sim;
  std::unique_ptr<gateway::GatewayCore> core;

  Bench() {
    // The exchange folder on tmpfs when there is one: both sides write their file whole with an fsync, and
    // a disk's flush time is not what this measures.
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/gw_bench_XXXXXX" : "/tmp/gw_bench_XXXXXX";
    folder = mkdtemp(pattern.data());
    std::printf("exchange folder: %s\n", folder.c_str());
    fs::create_directories(folder / "TXT");
    fs::create_directories(folder / "winmsg");
    setenv("WINMSG_DIR", (folder / "winmsg").c_str(), 1);
    platform::SetProgramFolderForTesting(folder);
    mobiles = std::make_unique<gateway::TMobileMgr>(folder / "vylist0.dat");
    mobiles->Load();
    context.program_folder = folder;
    context.exchange_folder = folder / "TXT";
    context.devices = &devices;
    context.mobiles = mobiles.get();
    sim = std::make_unique<back_office_sim::BackOfficeSim>(back_office_sim::SimOptions{folder, {}, 0, {}});
    back_office_sim::ReplyRule ok;
    ok.status = "OK";
    sim->AddRule("*", ok);
    sim->Start();
    gateway::GatewayCoreOptions options;
    options.listen_address = "127.0.0.1";
    options.port = 0;
    options.back_office = sim->handle();
    options.run_timer = false;
    options.commands = {kCommands, kReplyCodes};
    core = std::make_unique<gateway::GatewayCore>(context, options);
    core->Start();
    sim->WaitHello(5s);
  }
  ~Bench() {
    core.reset();
    sim.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::unique_ptr<handheld::HandheldClient> Client(const std::string& uid) {
    handheld::ClientOptions options;
    options.port = core->Port();
    options.uid = uid;
    auto client = std::make_unique<handheld::HandheldClient>(options);
    client->Connect();
    return client;
  }
};

void LocalCommand(Bench& bench) {
  constexpr int kRounds = 2000;
  auto client = bench.Client("PDA-BENCH-0000000001");  // 20 characters: a PDA the check serves
  const std::string request = client->BuildRequest("check", "");
  std::vector<double> times;
  std::size_t reply_size = 0;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    client->Send(request);
    const auto reply = client->ReadReply();
    times.push_back(Micros(Clock::now() - start));
    if (!reply || reply->find("<time") == std::string::npos) {
      std::printf("check: no proper reply\n");
      return;
    }
    reply_size = reply->size();
  }
  const double ours = Median(times);
  const double echo = EchoMedianMicros(std::max(request.size(), reply_size), kRounds);
  const double reference = 2 * echo + 100;
  std::printf(
      "check round trip     : median %8.1f us | reference 2 x echo %.1f us + 100 us = %8.1f us | ratio %.2f "
      "%s\n",
      ours, echo, reference, ours / reference, ours <= reference ? "(ok)" : "(OVER)");
}

void BackOfficeRequest(Bench& bench) {
  constexpr int kRounds = 500;
  auto client = bench.Client("H00");
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    const auto reply = client->Exchange("adddish", "<n>" + std::to_string(i) + "</n>");
    times.push_back(Micros(Clock::now() - start));
    if (!reply || reply->find("DC   H00#" + std::to_string(i) + "<") == std::string::npos) {
      std::printf("back-office request %d: wrong or missing reply\n", i);
      return;
    }
  }
  const double ours = Median(times);
  const double polling = 50000;  // one 50 ms pause at least
  std::printf("back-office exchange : median %8.1f us | reference polling pause %8.1f us | %.1fx faster %s\n",
              ours, polling, polling / ours, ours < 1000 && polling / ours >= 20 ? "(ok)" : "(OVER)");
}

void ManyHandhelds(Bench& bench) {
  constexpr int kHandhelds = 32;
  constexpr int kEach = 20;
  std::atomic<int> answered{0}, wrong{0};
  const auto start = Clock::now();
  std::vector<std::future<void>> runs;
  for (int h = 0; h < kHandhelds; ++h) {
    runs.push_back(std::async(std::launch::async, [&, h] {
      const std::string uid = "H" + std::to_string(h);
      auto client = bench.Client(uid);
      for (int i = 0; i < kEach; ++i) {
        const auto reply = client->Exchange("adddish", "<n>" + std::to_string(i) + "</n>");
        const bool ok =
            reply && reply->find("DC   " + uid + "#" + std::to_string(i) + "<") != std::string::npos;
        ++(ok ? answered : wrong);
      }
    }));
  }
  for (auto& r : runs) r.get();
  const double total = Micros(Clock::now() - start);
  std::printf(
      "32 handhelds at once : %d of %d answered in order, %d wrong or lost, %.1f ms in all (%.1f us each)\n",
      answered.load(), kHandhelds * kEach, wrong.load(), total / 1000, total / (kHandhelds * kEach));
}

std::string LargeRequestText(std::size_t size) {
  std::string request = "<pivorad UID=\"X\" cmd=\"check\"><data><a>";
  request.resize(size - 22, 'x');
  return request + "</a></data></pivorad>";
}

// The framer, or (reference) the bare appends of the same segments to a string.
double FrameOnce(const std::string& request, std::size_t segment, bool reference) {
  gateway::RequestFramer framer(request.size());
  std::string plain;
  const auto start = Clock::now();
  for (std::size_t at = 0; at < request.size(); at += segment) {
    const std::string_view piece = std::string_view(request).substr(at, segment);
    if (reference) {
      plain.append(piece);
    } else {
      framer.Feed(piece);
    }
  }
  const double us = Micros(Clock::now() - start);
  if ((reference ? plain.size() : framer.Take().size()) != request.size())
    std::printf("framing lost bytes\n");
  return us;
}

// The best of a few runs, so page faults of fresh buffers do not hide the shape of the curve.
double FrameMicros(std::size_t size, std::size_t segment, bool reference) {
  const std::string request = LargeRequestText(size);
  double best = FrameOnce(request, segment, reference);
  for (int i = 0; i < 4; ++i) best = std::min(best, FrameOnce(request, segment, reference));
  return best;
}

void LargeRequest(Bench& bench) {
  constexpr std::size_t kSmall = 512 * 1024;
  for (std::size_t segment : {std::size_t{1}, std::size_t{1460}}) {
    std::printf("framing in %4zu-byte segments (ns/byte, ours / bare appends):", segment);
    for (std::size_t size = kSmall; size <= gateway::kMaxRequestBytes; size *= 2) {
      std::printf("  %4zu KiB %.2f/%.2f", size / 1024, FrameMicros(size, segment, false) * 1000 / size,
                  FrameMicros(size, segment, true) * 1000 / size);
    }
    const double growth =
        FrameMicros(gateway::kMaxRequestBytes, segment, false) / (8 * FrameMicros(kSmall, segment, false));
    const double reference =
        FrameMicros(gateway::kMaxRequestBytes, segment, true) / (8 * FrameMicros(kSmall, segment, true));
    std::printf(
        "\n  4 MiB time / (8 x 512 KiB time): ours %.2f, bare appends %.2f (1.0 = linear), ratio %.2f\n",
        growth, reference, growth / reference);
  }
  // End to end: a whole 4 MiB request over loopback in 1460-byte writes.
  auto client = bench.Client("PDA-BENCH-0000000002");
  const std::string request =
      client->BuildRequest("check", "<big>" + std::string(4 * 1024 * 1024 - 200, 'y') + "</big>");
  const auto start = Clock::now();
  client->Send(request, 1460);
  const auto reply = client->ReadReply();
  std::printf("4 MiB request over loopback in 1460-byte writes: %s in %.1f ms\n",
              reply ? "answered" : "NOT answered", Micros(Clock::now() - start) / 1000);
}

}  // namespace

int main() {
  Bench bench;
  LocalCommand(bench);
  BackOfficeRequest(bench);
  ManyHandhelds(bench);
  LargeRequest(bench);
  return 0;
}
