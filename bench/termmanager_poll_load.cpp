// Idle polling of the ordering-terminal manager's serial worker against silent simulated terminals, in real
// time: the time one poll costs beside its floor, the (4 + 8) x 1000 / 900 ms answer budget of a poll plus
// the 60 ms no-answer interval (73.3 ms), four ports beside one, and the worker's CPU time per second.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "terminal_sim/station_line.h"
#include "termmanager/core/read_thread.h"
#include "testsupport/temp_folder.h"

namespace {

using namespace termmanager;
using namespace std::chrono;

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
  double ms_per_poll_per_port;
  double cpu_per_second;
};

Result Run(int port_count, bool with_station, milliseconds span) {
  testsupport::TempFolder temp("poll-load");
  platform::Clock& clock = platform::RealClock();
  TerminalEvents events;
  WorkerQueue queue(clock);
  ComplementFrameLink link(clock, events);
  TTransTxt trans(BasilonProfile(), temp.path() / "TXT", queue, [](std::int64_t) { return true; });
  std::vector<std::unique_ptr<terminal_sim::Station>> stations;
  std::vector<TMComDcj> ports(static_cast<std::size_t>(port_count));
  for (int p = 0; p < port_count; ++p) {
    auto& station = *stations.emplace_back(std::make_unique<terminal_sim::Station>());
    ports[p].PortName = "COM" + std::to_string(p + 1);
    for (int n = 1; n <= 50; ++n) {
      station.Add(n).DropAnswers(1 << 30);
      TDcjXx t;
      char number[8];
      std::snprintf(number, sizeof number, "%03d", n);
      t.Number = number;
      ports[p].Terminals.push_back(t);
    }
    if (with_station) ports[p].Handle = std::make_unique<terminal_sim::StationLine>(station, clock);
  }
  TReadThread worker({clock, queue, link, trans, events, [] { return std::tm{}; }}, std::move(ports));
  worker.SetIntervalSetting(60);
  const double cpu_before = CpuSeconds();
  worker.Start();
  std::this_thread::sleep_for(span);
  worker.Stop();
  const double cpu = CpuSeconds() - cpu_before;
  std::size_t polls = 0;
  for (const auto& s : stations) polls += s->frames().size();
  const double seconds = duration<double>(span).count();
  // The first poll of each port goes out at the start: count the gaps between polls.
  const double gaps = static_cast<double>(polls) - port_count;
  const double per_port = gaps > 0 ? 1000.0 * seconds * port_count / gaps : 0;
  return {per_port, cpu / seconds};
}

}  // namespace

int main() {
  const double floor_ms = (4 + 8) * 1000.0 / 900 + 60;
  const Result one = Run(1, true, milliseconds(1500));
  const Result four = Run(4, true, milliseconds(1500));
  const Result none = Run(4, false, milliseconds(500));
  std::printf("idle poll, 1 port x 50 silent terminals: %.1f ms per poll, floor %.1f ms, ratio %.2f\n",
              one.ms_per_poll_per_port, floor_ms, one.ms_per_poll_per_port / floor_ms);
  std::printf("idle poll, 4 ports x 50: %.1f ms per poll on each port, beside 1 port %.1f ms, ratio %.2f\n",
              four.ms_per_poll_per_port, one.ms_per_poll_per_port,
              four.ms_per_poll_per_port / one.ms_per_poll_per_port);
  std::printf("worker CPU per second: 1 port %.3f s, 4 ports %.3f s, no station %.3f s\n", one.cpu_per_second,
              four.cpu_per_second, none.cpu_per_second);
  return 0;
}
