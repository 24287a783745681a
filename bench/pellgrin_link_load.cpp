// Load driver for the real Pellgrin on pseudo-terminals at 9600-baud pacing, each figure beside its floor:
//  1. an upload of 1 and of 3 packets, from the request queued at the terminal to the request file announced
//     to the back office, vs the wire time of the terminal's frames plus the fixed waits (half a poll tick
//     on average, the 20-ms silence that ends each chunk) plus a raw pty round trip per chunk;
//  2. the back office's reply notice to the whole reply frame at the terminal, vs the bridge's fixed waits
//     (20 + 100 ms) plus a raw pty round trip.
// Only the simulated terminals are paced: what the bridge writes to a pty arrives without wire time.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "back_office_sim/back_office_sim.h"
#include "base_station_sim/base_station_sim.h"
#include "bench/load_timing.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kMsPerByte = 10.0 / 9.6;  // 10 bits a byte at 9600 baud

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

using bench::Median;

// One byte there and back through a pseudo-terminal pair.
double PtyRoundTripMs() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ::grantpt(master);
  ::unlockpt(master);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  std::vector<double> samples;
  for (int i = 0; i < 200; ++i) {
    char byte = 'x';
    const auto start = Clock::now();
    if (::write(master, &byte, 1) != 1 || ::read(slave, &byte, 1) != 1 || ::write(slave, &byte, 1) != 1 ||
        ::read(master, &byte, 1) != 1) {
      break;
    }
    samples.push_back(Ms(Clock::now() - start));
  }
  ::close(slave);
  ::close(master);
  return samples.empty() ? 0 : Median(samples);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pellgrin-load-XXXXXX";
  const fs::path temp = ::mkdtemp(pattern);
  ::setenv("WINMSG_DIR", (temp / "winmsg").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path program = temp / "program";
  fs::create_directories(program / "TXT");
  fs::copy_file(PELLGRIN_PATH, program / "Pellgrin");
  const fs::path link = temp / "COM1";
  platform::WriteFileAtomic(program / "TXT" / "JZ.txt", "01 05 " + link.string() + "\r\n");
  platform::WriteFileAtomic(program / "TXT" / "DCJ.txt", "01 005\r\n");

  base_station_sim::SimOptions station_options;
  station_options.terminals = {5};
  station_options.link = link;
  base_station_sim::BaseStationSim station(station_options);
  back_office_sim::SimOptions office_options;
  office_options.program_folder = program;
  back_office_sim::BackOfficeSim office(office_options);
  back_office_sim::ReplyRule rule;
  rule.status = "OK";
  office.AddRule("ZDCX", rule);
  office.AddRule("DC", rule);
  office.Start();
  std::string error;
  if (!office.StartDevice(program / "Pellgrin", {}, &error) || !office.WaitHello(10s)) {
    std::fprintf(stderr, "Pellgrin did not start: %s\n", error.c_str());
    return 1;
  }
  std::this_thread::sleep_for(1s);  // the station is queried and answers
  const double rtt = PtyRoundTripMs();
  std::printf("raw pty round trip: %.3f ms\n", rtt);

  struct Case {
    const char* name;
    int op;
    std::string text;
    int packets;
  };
  std::string order = "A001   F1F1REMARK123456";
  order.push_back(3);
  order += std::string(84, 'D');
  const std::vector<Case> cases = {{"1 packet ", 11, "A01", 1}, {"3 packets", 7, order, 3}};
  std::size_t replies = 0;
  for (const Case& c : cases) {
    std::vector<double> uploads, answers;
    for (int i = 0; i < 7; ++i) {
      const auto start = Clock::now();
      station.QueueUpload(5, {c.op, c.text, {}});
      if (!office.WaitRequest(1, 10s)) {
        std::fprintf(stderr, "no request\n");
        return 1;
      }
      const auto requested = Clock::now();
      if (!station.WaitReply(++replies, 10s)) {
        std::fprintf(stderr, "no reply\n");
        return 1;
      }
      const auto answered = Clock::now();
      uploads.push_back(Ms(requested - start));
      answers.push_back(Ms(answered - requested));
      std::this_thread::sleep_for(200ms);
    }
    // The terminal sends the attention (3 bytes) and its packets (57 each); each ends a chunk after 20 ms
    // of silence.
    const int wire_bytes = 3 + c.packets * 57;
    const int chunks = 1 + c.packets;
    const double upload_floor = wire_bytes * kMsPerByte + 40 + chunks * (20 + rtt);
    const double answer_floor = 20 + 100 + rtt;
    const double upload = Median(uploads), answer = Median(answers);
    std::printf("upload %s to T1.txt + BO_SLOT: median %.1f ms, floor %.1f ms, ratio %.2f\n", c.name, upload,
                upload_floor, upload / upload_floor);
    std::printf("reply notice to reply frame (%s): median %.1f ms, floor %.1f ms, ratio %.2f\n", c.name,
                answer, answer_floor, answer / answer_floor);
  }
  office.SendClosing();
  office.WaitDevice(10s);
  std::error_code ec;
  fs::remove_all(temp, ec);
  return 0;
}
