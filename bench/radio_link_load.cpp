// VY's packet link under load: 8 base stations x 25 terminals send a request at once through the stand-in
// device library; a back office window in the same process answers each BO_SLOT at once. Prints the median
// and p99 of packet-to-BO_SLOT and reply-to-page beside the floor of one exchange step measured in the same
// run (a raw datagram round trip plus one 100-byte exchange-file write), and checks that none is lost.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/winmsg.h"
#include "radiomanager/core/device_sdk.h"
#include "radiomanager/core/packet_link.h"
#include "shared/back_office.h"
#include "testsupport/temp_folder.h"
#include "vysdk_stub/stub_control.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using radiomanager::PacketLink;

constexpr int kStations = 8;
constexpr int kTerminals = 25;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void Report(const char* what, std::vector<double> values, double floor) {
  std::sort(values.begin(), values.end());
  const double median = values[values.size() / 2];
  const double p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  std::printf("%-20s median %9.1f us  p99 %9.1f us   floor %7.1f us   median/floor %.1f\n", what, median, p99,
              floor, median / floor);
}

// One datagram round trip on a socket pair plus one 100-byte atomic write, the least an exchange step costs.
double FloorMicros(const fs::path& folder) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_DGRAM, 0, fds);
  std::vector<double> samples;
  char buffer[24] = {};
  const std::string bytes(100, 'x');
  for (int i = 0; i < 400; ++i) {
    const auto start = Clock::now();
    (void)!write(fds[0], buffer, sizeof buffer);
    (void)!read(fds[1], buffer, sizeof buffer);
    (void)!write(fds[1], buffer, sizeof buffer);
    (void)!read(fds[0], buffer, sizeof buffer);
    shared::WriteExchangeFile(folder / "floor.txt", bytes);
    samples.push_back(Micros(Clock::now() - start));
  }
  close(fds[0]);
  close(fds[1]);
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  testsupport::TempFolder temp("vy-load");
  testsupport::ScopedEnv env;
  env.MessagesIn(temp.path());
  const auto back_office_window = platform::MessageWindow::Create();
  const fs::path exchange = temp.path() / "TXT";
  fs::create_directories(exchange);
  vysdk_stub::StubControl stub(VYSDK_STUB_PATH, true);
  stub.Reset();
  for (int s = 1; s <= kStations; ++s)
    stub.Command("station " + std::to_string(s) + " COM" + std::to_string(s) + " 0 105");

  std::mutex mutex;
  std::map<int, Clock::time_point> sent;      // terminal key -> packet handed to the library
  std::vector<double> to_slot;                // packet -> BO_SLOT
  std::map<int, Clock::time_point> answered;  // station -> reply announced
  PacketLink* link = nullptr;

  std::string error;
  auto sdk = radiomanager::DeviceSdk::Load(
      fs::path(VYSDK_STUB_PATH).parent_path(), 1,
      [&](radiomanager::Packet p) {
        if (link) link->OnPacket(std::move(p));
      },
      &error);
  if (!sdk) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  radiomanager::PacketLinkContext c;
  c.exchange_folder = exchange;
  c.sdk = sdk.get();
  c.back_office = [&] { return back_office_window->handle(); };
  c.dish_num_align = [] { return 1; };
  c.dev_id_setting = [] { return 2; };
  PacketLink packet_link(std::move(c), {1, 2, 3, 4, 5, 6, 7, 8});
  link = &packet_link;
  packet_link.Start(std::chrono::milliseconds(0));

  std::atomic<bool> done{false};
  std::vector<double> to_page;
  // The back office: reads the request of each BO_SLOT n, answers it and tells VY (whose message-receive
  // thread it stands in for).
  std::thread back_office([&] {
    while (!done) {
      const auto message = back_office_window->Receive(std::chrono::milliseconds(10));
      if (!message || !shared::IsSlot(message->lparam)) continue;
      const auto now = Clock::now();
      const int base = static_cast<int>(message->lparam);
      const auto text = platform::ReadWholeFile(shared::RequestFile(exchange, base)).value_or("");
      const int terminal = text.size() >= 8 ? std::atoi(text.substr(5, 3).c_str()) : 0;
      {
        std::lock_guard lock(mutex);
        to_slot.push_back(Micros(now - sent[base * 1000 + terminal]));
      }
      shared::WriteReply(exchange, base, {"KT   000", "1 ok"});
      {
        std::lock_guard lock(mutex);
        answered[base] = Clock::now();
      }
      packet_link.OnReplyReady(base);
    }
  });
  // Pages are seen as the library records them.
  std::thread watcher([&] {
    std::size_t seen = 0;
    while (!done) {
      const auto records = stub.Records();
      for (; seen < records.size(); ++seen) {
        const auto sentp = vysdk_stub::StubControl::ParseSent({records[seen]});
        if (sentp.empty() || sentp[0].bytes.empty() || sentp[0].bytes[0] != 'U') continue;
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        to_page.push_back(Micros(now - answered[sentp[0].base]));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  const auto start = Clock::now();
  std::vector<std::thread> stations;
  for (int s = 1; s <= kStations; ++s) {
    stations.emplace_back([&, s] {
      for (int t = 1; t <= kTerminals; ++t) {
        char text[64];
        std::snprintf(text, sizeof text, "text %d %d 3 KT   %03d\\r\\nA%02d 4\\r\\n", s, t, t, t);
        {
          std::lock_guard lock(mutex);
          sent[s * 1000 + t] = Clock::now();
        }
        stub.Command(text);
      }
    });
  }
  for (auto& t : stations) t.join();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (to_page.size() >= kStations * kTerminals || Clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto wall = Clock::now() - start;
  done = true;
  back_office.join();
  watcher.join();
  packet_link.Stop();
  link = nullptr;
  stub.Reset();

  const double floor = FloorMicros(temp.path());
  std::printf("%d requests from %d stations x %d terminals: %zu announced, %zu pages, wall %.1f ms\n",
              kStations * kTerminals, kStations, kTerminals, to_slot.size(), to_page.size(),
              Micros(wall) / 1000);
  if (to_slot.size() != kStations * kTerminals || to_page.size() != kStations * kTerminals) {
    std::printf("LOST requests or pages\n");
    return 1;
  }
  Report("packet-to-BO_SLOT", to_slot, floor);
  Report("reply-to-page", to_page, floor);
  return 0;
}
