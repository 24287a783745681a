// An order of 12 records uploaded in 3 parts, relayed to a back office in another thread over window
// messages and exchange files, in real time: from the worker's reading of the last upload byte to its
// writing of the first reply screen, beside its floor, a raw window-message round trip plus a 1 KiB atomic
// file write and read.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/read_thread.h"
#include "testsupport/temp_folder.h"

namespace {

using namespace termmanager;
using Clock = std::chrono::steady_clock;

// Records when the worker read the end of a frame and when it wrote a reply screen.
class TimedLine final : public platform::SerialLine {
 public:
  // The line is only borrowed, so it must outlive this wrapper; main declares it before the worker
  // that comes to own the wrapper.
  explicit TimedLine(terminal_sim::StationLine& line) : line_(line) {}
  std::size_t BytesWaiting() override { return line_.BytesWaiting(); }
  std::size_t Read(std::span<std::uint8_t> out, platform::Clock::Duration t) override {
    const std::size_t n = line_.Read(out, t);
    // A read that ends in 0xFF counts as the end of a frame. Each such read overwrites the time,
    // so `last_end` belongs to the latest one. The test of `n` keeps an empty read from indexing
    // before the buffer.
    if (n && out[n - 1] == 0xFF) last_end = Clock::now();
    return n;
  }
  std::size_t ReadSome(std::span<std::uint8_t> out, platform::Clock::Duration t) override {
    return Read(out, t);
  }
  bool Write(std::span<const std::uint8_t> bytes) override {
    // The length test comes first, which keeps the access to the fourth byte in range. A default
    // time point means nothing is recorded yet, so only the first matching write counts.
    if (bytes.size() > 8 && bytes[3] == 18 && screen_written == Clock::time_point{}) {
      // The time is taken before the bytes are passed on, which leaves the screen's own time on
      // the wire out. Copying `last_end` now protects the result from frames read later.
      screen_written = Clock::now();
      upload_end = last_end;
    }
    return line_.Write(bytes);
  }
  void Purge() override { line_.Purge(); }
  void PurgeInput() override { line_.PurgeInput(); }
  void SetDtr(bool) override {}
  void StopReads() override {}
  platform::Clock& clock() const override { return line_.clock(); }
  Clock::time_point last_end{}, upload_end{}, screen_written{};

 private:
  terminal_sim::StationLine& line_;
};

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main() {
  testsupport::TempFolder temp("order-load");
  setenv("WINMSG_DIR", (temp.path() / "winmsg").c_str(), 1);
  const auto exchange = temp.path() / "TXT";
  std::filesystem::create_directories(exchange);
  auto office = platform::MessageWindow::Create();
  auto manager = platform::MessageWindow::Create();

  // Floor: a datagram there and back, and a 1 KiB file written whole and read.
  std::vector<double> floors;
  // One thread plays both sides here, so this floor has no hand-over between threads in it.
  for (int i = 0; i < 50; ++i) {
    const auto t0 = Clock::now();
    platform::PostMessage(office->handle(), shared::WM_BACKOFFICE, 0, 1);
    office->Receive(std::chrono::milliseconds(1000));
    platform::PostMessage(manager->handle(), shared::WM_BACKOFFICE, 0, 1);
    manager->Receive(std::chrono::milliseconds(1000));
    platform::WriteFileAtomic(exchange / "floor.TXT", std::string(1024, 'x'),
                              platform::Durability::kTransient);
    platform::ReadWholeFile(exchange / "floor.TXT");
    floors.push_back(Micros(Clock::now() - t0));
  }

  platform::Clock& clock = platform::RealClock();
  TerminalEvents events;
  WorkerQueue queue(clock);
  ComplementFrameLink link(clock, events);
  // The notice to the back office carries the slot in `lparam`, and the result of posting it is
  // handed back to the caller.
  TTransTxt trans(BasilonProfile(), exchange, queue, [&](std::int64_t lparam) {
    return platform::PostMessage(office->handle(), shared::WM_BACKOFFICE, 0, lparam);
  });
  // Both helper threads read this flag while main sets it. Their receives give up after 20 ms, so
  // an idle thread notices the change soon.
  std::atomic<bool> stop{false};
  std::thread back_office([&] {
    while (!stop) {
      auto m = office->Receive(std::chrono::milliseconds(20));
      if (!m || !shared::IsSlot(m->lparam)) continue;
      auto request = shared::ReadRequest(exchange, static_cast<int>(m->lparam));
      if (!request || request->empty()) continue;
      // The reply file must be written before the message is posted, because the message is what
      // sends the other side to read it.
      shared::WriteReply(exchange, static_cast<int>(m->lparam), {request->front(), "ok"});
      platform::PostMessage(manager->handle(), shared::WM_BACKOFFICE, 0, m->lparam);
    }
  });
  // This thread only moves window messages into the worker's queue; the replies are acted on in
  // the main thread, when the worker takes a step.
  std::thread receiver([&] {
    while (!stop)
      if (auto m = manager->Receive(std::chrono::milliseconds(20)))
        queue.Post({WM_WORKER_REPLY, m->wparam, m->lparam});
  });

  std::vector<double> latencies;
  // A record has 39 + 3 = 42 bytes, so twelve have 504. With the round number added the order has
  // 505 or 506 bytes, which at 170 a part makes 170 + 170 + 165 or 166, three parts.
  const std::string record = std::string(39, '1') + "\x0B\x1F\x06";
  std::string order;
  for (int i = 0; i < 12; ++i) order += record;
  // Station, line and worker are new in each round, while the queue, the link and the exchange
  // folder are shared by all rounds. The appended round number keeps the orders different.
  for (int round = 0; round < 20; ++round) {
    terminal_sim::Station station;
    station.Add(7).QueueUpload(18, order + std::to_string(round), 170);
    terminal_sim::StationLine line(station, clock);
    std::vector<TMComDcj> ports(1);
    ports[0].PortName = "COM1";
    ports[0].Terminals.resize(1);
    ports[0].Terminals[0].Number = "007";
    auto timed = std::make_unique<TimedLine>(line);
    // The worker takes ownership of the line, so this pointer is valid only while the worker of
    // this round lives.
    TimedLine* probe = timed.get();
    ports[0].Handle = std::move(timed);
    TReadThread worker({clock, queue, link, trans, events, [] { return std::tm{}; }}, std::move(ports));
    worker.FirstPoll();
    // A round without a screen within 5 seconds adds no latency; the count printed beside the
    // median can therefore be below 20.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (probe->screen_written == Clock::time_point{} && Clock::now() < deadline) worker.Step();
    if (probe->screen_written != Clock::time_point{})
      latencies.push_back(Micros(probe->screen_written - probe->upload_end));
  }
  // Both threads use the windows and the queue by reference, so they are joined before main can
  // return and destroy them.
  stop = true;
  back_office.join();
  receiver.join();
  std::sort(floors.begin(), floors.end());
  std::sort(latencies.begin(), latencies.end());
  // Besides reporting the failure, this keeps the median below from indexing an empty list.
  if (latencies.empty()) {
    std::printf("no order was answered\n");
    return 1;
  }
  // With 20 values this takes index 10, the upper of the two middle ones; the floor is taken the
  // same way.
  const double ours = latencies[latencies.size() / 2];
  const double floor = floors[floors.size() / 2];
  std::printf(
      "order of 12 records in 3 parts, last upload byte to first screen: %.0f us (median of %zu), "
      "floor %.0f us (datagram round trip + 1 KiB atomic write and read), ratio %.2f\n",
      ours, latencies.size(), floor, ours / floor);
  return 0;
}
