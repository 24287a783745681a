// The manager's link test on a simulated station that keeps 19200-baud wire time (real clock): exchanges a
// second with an echoing terminal beside the wire floor of 2 x 61 bytes plus the 1 ms pause, and the time
// of an exchange with a silent terminal beside its budget (61 + 8) x 1000 / 900 ms plus the no-answer
// interval.
#include <chrono>
#include <cstdio>

#include "terminal_sim/station_line.h"
#include "termmanager/core/link_test.h"

namespace {

using Seconds = std::chrono::duration<double>;

struct Run {
  int exchanges = 0;
  double seconds = 0;
  int echoes = 0;
};

Run Measure(bool silent, Seconds span) {
  platform::Clock& clock = platform::RealClock();
  termmanager::TerminalEvents events;
  termmanager::ComplementFrameLink link(clock, events);
  link.SetInterval(60);
  terminal_sim::Station station;
  station.Add(5);
  if (silent) station.Find(5)->DropAnswers(1 << 30);
  terminal_sim::StationLine line(station, clock);
  Run run;
  termmanager::LinkTest test(
      link, [&](std::string_view) { return &line; },
      [&](const std::string&, int code) {
        ++run.exchanges;
        if (code == termmanager::kTestEcho) ++run.echoes;
      });
  test.SetTargets("COM1", {"005"});
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < span) test.Round();
  run.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace

int main() {
  const double wire_ms = 2 * terminal_sim::StationLine::WireTime(61).count() / 1e6;
  const double echo_floor_ms = wire_ms + 1;
  const Run echo = Measure(false, Seconds(3));
  const double echo_rate = echo.exchanges / echo.seconds;
  std::printf("echo:   %d exchanges (%d correct) in %.2f s = %.2f/s; floor %.1f ms -> %.2f/s; ratio %.2f\n",
              echo.exchanges, echo.echoes, echo.seconds, echo_rate, echo_floor_ms, 1000 / echo_floor_ms,
              echo_rate / (1000 / echo_floor_ms));

  const double silent_floor_ms = (61 + 8) * 1000.0 / 900 + 60 + 1;
  const Run silent = Measure(true, Seconds(2));
  const double silent_ms = silent.seconds * 1000 / silent.exchanges;
  std::printf("silent: %d exchanges in %.2f s = %.1f ms each; floor %.1f ms; ratio %.2f\n", silent.exchanges,
              silent.seconds, silent_ms, silent_floor_ms, silent_ms / silent_floor_ms);
  return 0;
}
