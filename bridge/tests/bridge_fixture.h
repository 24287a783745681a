// A bridge core on virtual time with recorded ports and window events, in a program folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base_station_sim/base_station_sim.h"
#include "bridge/core/bridge.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "testsupport/temp_folder.h"

namespace bridge {

// Stands in for the serial ports: it keeps all that the bridge does to them, by port number, and
// hands nothing back. What a station would say is fed in through the fixture's Receive.
class FakePorts : public StationPorts {
 public:
  bool Open(int port, const std::string& device) override {
    // Noted before the refusal, so a test can also see attempts on a device listed in `refuse`.
    opened[port] = device;
    if (refuse.count(device)) return false;
    open_ports[port] = true;
    return true;
  }
  void Close(int port) override { open_ports[port] = false; }
  bool IsOpen(int port) const override {
    // Looks the port up with find, because indexing the map would insert an entry and cannot be
    // done in a const method. A port never opened counts as closed.
    const auto it = open_ports.find(port);
    return it != open_ports.end() && it->second;
  }
  void SetDtr(int port, bool on) override { dtr[port].push_back(on); }
  void Write(int port, std::span<const std::uint8_t> bytes) override {
    // Bytes for a closed port are dropped and not recorded, so `written` shows only what could
    // have left the machine.
    if (!IsOpen(port)) return;
    written[port].emplace_back(bytes.begin(), bytes.end());
  }
  // Frames written on `port` whose hex text starts with `prefix`.
  std::vector<std::string> Sent(int port, const std::string& prefix = "") const {
    std::vector<std::string> out;
    const auto it = written.find(port);
    if (it == written.end()) return out;
    for (const Bytes& frame : it->second) {
      const std::string hex = StrToHexText(frame);
      // Matches at the start only. Frames stay in the order written, so front() is the oldest and
      // back() the newest.
      if (hex.rfind(prefix, 0) == 0) out.push_back(hex);
    }
    return out;
  }

  std::map<int, std::string> opened;
  std::map<int, bool> open_ports;
  std::map<int, std::vector<bool>> dtr;
  // Closing a port does not empty this; a test that counts frames sees all since the start.
  std::map<int, std::vector<Bytes>> written;
  std::set<std::string> refuse;
};

// Keeps what the bridge tells its window as lists and counters. The callbacks for buttons,
// stations, rows and download status are ignored, so tests have to ask the bridge itself about
// those.
class RecordingEvents : public BridgeEvents {
 public:
  void MonitorLine(const std::string& utf8) override { monitor.push_back(utf8); }
  void MonitorCleared() override { ++cleared; }
  void ShowMessage(const std::string& utf8, MessageKind) override { messages.push_back(utf8); }
  void ShowPage(Page p) override { page = p; }
  void ButtonsChanged() override {}
  void StationsChanged() override {}
  void RowsChanged() override {}
  void DownloadStatusChanged() override {}
  void ShowRequested() override { ++shown; }
  void CloseRequested() override { ++close_requests; }
  void EndRequested() override { ++ends; }
  // Counts lines equal to the whole text, not lines that merely contain it.
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(monitor.begin(), monitor.end(), line));
  }

  std::vector<std::string> monitor;
  std::vector<std::string> messages;
  int cleared = 0;
  int shown = 0;
  int close_requests = 0;
  int ends = 0;
  Page page = Page::kMonitor;
};

// A terminal's upload, cut into packets the way the base station passes them on.
using base_station_sim::UploadPackets;

class BridgeFixture : public ::testing::Test {
 protected:
  // The members, bridge_ among them, are built before this body runs. The back office's window is
  // therefore made here, once WINMSG_DIR points into the test's own folder.
  BridgeFixture() {
    ::setenv("WINMSG_DIR", (temp_.path() / "winmsg").c_str(), 1);
    std::filesystem::create_directories(txt());
    back_office_window_ = platform::MessageWindow::Create();
  }
  ~BridgeFixture() override { ::unsetenv("WINMSG_DIR"); }

  std::filesystem::path program() const { return temp_.path() / "program"; }
  std::filesystem::path txt() const { return program() / "TXT"; }
  void WriteTxt(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteFileAtomic(txt() / name, bytes));
  }
  std::optional<std::string> ReadTxt(const std::string& name) {
    return platform::ReadWholeFile(txt() / name);
  }

  // Virtual time: runs every timer and pause due within `ms`, each at its own moment.
  void Run(int ms) { RunTimersFor(timers_, clock_, std::chrono::milliseconds(ms)); }
  void Receive(int port, const Bytes& bytes) { bridge_.OnReceive(port, bytes); }
  void ReceiveHex(int port, const std::string& hex) { Receive(port, *HexTextToStr(hex)); }
  // Station 01 on port 1 with terminals 005 and 007, answered on channel 05, polling.
  void StartOneStation(const std::string& terminals = "01 005\r\n01 007\r\n") {
    // The file lines give the station, its channel and the device, then one station and terminal
    // per line. Both are written before Start, which reads them.
    WriteTxt("JZ.txt", "01 05 /dev/fake1\r\n");
    WriteTxt("DCJ.txt", terminals);
    bridge_.SetBackOffice(back_office_window_->handle());
    ASSERT_TRUE(bridge_.Start());
    Run(130);  // port opened after 30 ms, query sent 100 ms later
    ASSERT_EQ(ports_.Sent(1, "AA400000BB").size(), 1u);
    ReceiveHex(1, "AA4F000400BB");
    Run(200);
  }
  // Polls until terminal `tt` of station 01 is polled, then attends it.
  void Attend(std::uint8_t terminal) {
    // Looks only at the newest poll and gives up after 10 rounds of 80 ms, sending the terminal's
    // call in either case.
    for (int i = 0; i < 10; ++i) {
      const auto polls = ports_.Sent(1, "AA");
      if (!polls.empty() && polls.back() == StrToHexText(PollFrame(1, terminal))) break;
      Run(80);
    }
    Receive(1, Bytes{0xA5, 0x01, terminal});
  }
  // Empties the back office's queue while counting, so a second call sees only what was posted
  // since.
  int RequestsPosted() {
    int n = 0;
    while (auto m = back_office_window_->TryReceive()) {
      if (m->message == shared::WM_BACKOFFICE && m->lparam == 1 && m->wparam == 1) ++n;
    }
    return n;
  }

  // The order of these members matters. temp_ comes first because program() needs its path,
  // timers_ refers to clock_, and bridge_ refers to the timers, ports and events. Being last,
  // bridge_ is also destroyed first, while all of them still exist.
  testsupport::TempFolder temp_{"bridge"};
  platform::ManualClock clock_;
  TimerQueue timers_{clock_};
  FakePorts ports_;
  RecordingEvents events_;
  std::unique_ptr<platform::MessageWindow> back_office_window_;
  Bridge bridge_{program(), timers_, ports_, events_};
};

}  // namespace bridge
