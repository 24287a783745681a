// A 200-record dish table sent to five simulated terminals by the menu download, in virtual time: the
// download's duration beside its floor, the pauses of the pacing table plus the wire time of every poll and
// answer at 19200 baud (a record's own wire time passes inside the pause that follows it).
#include <chrono>
#include <cstdio>

#include "shared/back_office.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/menu_download.h"
#include "testsupport/temp_folder.h"

int main() {
  using namespace termmanager;
  using namespace std::chrono;
  testsupport::TempFolder temp("download-load");
  const auto exchange = temp.path() / "TXT";
  std::filesystem::create_directories(exchange);
  std::vector<std::string> dishes;
  for (int i = 0; i < 200; ++i) dishes.push_back(std::string(172, static_cast<char>('a' + i % 26)));
  shared::WriteExchangeLines(exchange / std::filesystem::path("菜品表.Txt"), dishes);

  platform::ManualClock clock;
  clock.SetAutoAdvance(true);
  TerminalEvents events;
  WorkerQueue queue(clock);
  ComplementFrameLink link(clock, events);
  TTransTxt trans(BasilonProfile(), exchange, queue, [](std::int64_t) { return true; });
  terminal_sim::Station station;
  std::vector<std::string> numbers;
  for (int n = 1; n <= 5; ++n) {
    station.Add(n);
    numbers.push_back("00" + std::to_string(n));
  }
  terminal_sim::StationLine line(station, clock);
  MenuDownload download(BasilonProfile(), link, trans, queue, events);
  download.Prepare(&line, "COM1", numbers, {2});
  queue.Post({WM_WORKER_TABLES_READY, 0, shared::BO_DOWNLOAD_DATA});
  const auto start = clock.Now();
  download.Run();
  const double took = duration<double>(clock.Now() - start).count();

  // Floor: the pauses, and the polls and answers on the wire once (search, records, end).
  const double byte = 10.0 / 19200;
  double floor = 10.0 + 199 * 0.2 + 0.1;  // pauses after each record, final pause
  floor += 5 * (6 + 6) * byte;            // search and its answers
  floor += 200 * 5 * (4 + 6) * byte;      // record polls and acknowledgements
  floor += 5 * (6 + 6) * byte;            // end of download
  std::printf("dish table of 200 records to 5 terminals: %.1f s (virtual), floor %.1f s, ratio %.2f\n", took,
              floor, took / floor);
  for (int n = 1; n <= 5; ++n)
    if (station.Find(n)->records().size() != 200)
      std::printf("terminal %d got %zu records\n", n, station.Find(n)->records().size());
  return 0;
}
