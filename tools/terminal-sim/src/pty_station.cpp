/*
 * Carries bytes between the program under test and a Station over a pseudo-terminal. The
 * constructor opens the pair, makes it raw and points the link at it. Start then runs Serve on a
 * thread, which reads the PC's bytes, passes them to Station::Feed and writes the answer back,
 * sleeping for the wire time of each. Stop sets a flag and joins the thread. The observer is read
 * without a lock, so it has to be set before Start.
 */
#include "terminal_sim/pty_station.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/errors.h"
#include "terminal_sim/station_line.h"

namespace terminal_sim {
namespace fs = std::filesystem;

PtyStation::PtyStation(Station& station, fs::path link) : station_(station), link_(std::move(link)) {
  char name[256];
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw platform::ErrnoError("openpty");
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  device_ = name;
  std::error_code ec;
  fs::create_directories(link_.parent_path(), ec);
  // create_symlink fails if the name exists, so a link left by an earlier run goes first.
  fs::remove(link_, ec);
  fs::create_symlink(device_, link_);
}

PtyStation::~PtyStation() {
  Stop();
  std::error_code ec;
  fs::remove(link_, ec);
  ::close(master_);
  ::close(slave_);
}

void PtyStation::Start() {
  thread_ = std::thread([this] { Serve(); });
}

void PtyStation::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void PtyStation::Serve() {
  char buffer[512];
  while (!stop_) {
    pollfd pfd{master_, POLLIN, 0};
    // The 20 ms limit lets the loop notice `stop_` while the line is idle.
    if (::poll(&pfd, 1, 20) <= 0) continue;
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The PC's frame takes its wire time to arrive, the answer its own to leave.
    std::this_thread::sleep_for(StationLine::WireTime(static_cast<std::size_t>(n)));
    const Bytes answer = station_.Feed({buffer, static_cast<std::size_t>(n)});
    if (!answer.empty()) {
      std::this_thread::sleep_for(StationLine::WireTime(answer.size()));
      [[maybe_unused]] const ssize_t written = ::write(master_, answer.data(), answer.size());
    }
    if (observer_) observer_();
  }
}

}  // namespace terminal_sim
