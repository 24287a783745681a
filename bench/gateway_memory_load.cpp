// Load driver for what outside input may cost the gateway in memory. A gateway on loopback (its memo lines
// going to a window stand-in that takes them a few times a second) meets four scenarios one after the
// other; for each the driver prints the process's resident memory before, at the height of the scenario and
// after it, beside the floor: the memory before (target: after within 3 MiB of before).
//  1. garbage: 20 connections send 2.5 MB of random bytes each, ending like a request;
//  2. held connections: 100 connections send 4 MB each of a request that never ends (all together are
//     bounded at 64 MiB, so most are closed);
//  3. 1000 idle connections;
//  4. large replies: 5 handhelds log in one after the other and the back office answers each with a 15 MiB
//     R1.TXT (a back office of the driver's own that only posts its notice, so nothing but the gateway
//     holds the reply);
//  5. a silent back office: 20 handhelds ask it, each wait runs out (shortened here to 200 ms).
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "back_office_sim/back_office_sim.h"
#include "bench/loopback_gateway.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/gateway_core.h"
#include "platform/files.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double RssMib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void Report(const char* what, double before, double peak, double after) {
  const double grown = after - before;
  std::printf(
      "%-22s: RSS before %7.1f MiB | at its height %7.1f MiB | after %7.1f MiB | after - before %+6.1f MiB "
      "(target < 3) %s\n",
      what, before, peak, after, grown, grown < 3 ? "ok" : "OVER");
}

// Runs `scenario`, noting the highest RSS seen while it runs; then lets the gateway settle.
void Measure(const char* what, const std::function<void()>& scenario) {
  const double before = RssMib();
  std::atomic<bool> done{false};
  std::atomic<double> peak{before};
  std::thread watcher([&] {
    while (!done) {
      peak = std::max(peak.load(), RssMib());
      std::this_thread::sleep_for(20ms);
    }
  });
  scenario();
  done = true;
  watcher.join();
  std::this_thread::sleep_for(1500ms);  // connection threads end, the window takes its last lines
  Report(what, before, peak, RssMib());
}

// A back office that answers every BO_SLOT at once with the R1.TXT already in the exchange folder.
class NoticeOnly {
 public:
  explicit NoticeOnly(platform::Hwnd gateway)
      : gateway_(gateway), window_(platform::MessageWindow::Create()), thread_([this] { Run(); }) {}
  ~NoticeOnly() {
    stop_ = true;
    platform::PostMessage(window_->handle(), shared::WM_BACKOFFICE, 0, 0);
    thread_.join();
  }
  platform::Hwnd handle() const { return window_->handle(); }

 private:
  void Run() {
    while (!stop_) {
      const auto message = window_->Receive(1s);
      if (message && message->message == shared::WM_BACKOFFICE && shared::IsSlot(message->lparam))
        platform::PostMessage(gateway_, shared::WM_BACKOFFICE, 0, message->lparam);
    }
  }
  platform::Hwnd gateway_;
  std::unique_ptr<platform::MessageWindow> window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One request (or any bytes) on a connection of its own; whatever comes back read to the end.
void AskOnce(int port, const std::string& request) {
  const int fd = bench::ConnectTo(port);
  if (fd < 0) return;
  bench::SendAll(fd, request);
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &files);

  std::string pattern = (fs::temp_directory_path() / "gw_memory_XXXXXX").string();
  const fs::path folder = mkdtemp(pattern.data());
  fs::create_directories(folder / "TXT");
  fs::create_directories(folder / "winmsg");
  setenv("WINMSG_DIR", (folder / "winmsg").c_str(), 1);
  platform::SetProgramFolderForTesting(folder);
  {
    bench::WindowStandIn window;
    const fs::path list = gateway::TMobileMgr::DeviceListFile(folder, 0);
    platform::WriteFileAtomic(list, shared::Utf8ToUtf16le("<pivorad><data><row id=\"1\" uid=\"PDA01\" "
                                                          "name=\"P01,5,w1,pw\" DishCount=\"1\" Date=\"x\"/>"
                                                          "</data></pivorad>"));
    gateway::TMobileMgr mobiles(list);
    mobiles.Load();
    gateway::GatewayContext context;
    context.program_folder = folder;
    context.exchange_folder = folder / "TXT";
    context.devices = &mobiles;
    context.mobiles = &mobiles;
    context.events = &window;
    back_office_sim::BackOfficeSim sim(back_office_sim::SimOptions{folder, {}, 0, {}});
    back_office_sim::ReplyRule silent;
    silent.answer = false;
    sim.AddRule("*", silent);
    sim.Start();
    gateway::GatewayCoreOptions options = bench::LoopbackCoreOptions();
    options.back_office = sim.handle();
    options.limits.reply = 200ms;
    gateway::GatewayCore core(context, options);
    core.Start();
    sim.WaitHello(5s);
    const int port = core.Port();

    std::string garbage(5u << 19, '\0');
    std::mt19937 random(7);
    for (char& c : garbage) c = static_cast<char>(random());
    garbage += "</pivorad>";
    Measure("garbage 20 x 2.5 MB", [&] {
      std::vector<std::thread> senders;
      for (int i = 0; i < 20; ++i) {
        senders.emplace_back([&] { AskOnce(port, garbage); });
      }
      for (auto& s : senders) s.join();
    });

    const std::string held = "<pivorad UID=\"PDA01\" cmd=\"check\"><data>" + std::string(4u << 20, 'h');
    Measure("held 100 x 4 MB", [&] {
      std::vector<int> fds;
      std::vector<std::thread> senders;
      std::mutex mutex;
      for (int i = 0; i < 100; ++i) {
        senders.emplace_back([&] {
          const int fd = bench::ConnectTo(port);
          if (fd < 0) return;
          bench::SendAll(fd, held);
          std::lock_guard lock(mutex);
          fds.push_back(fd);
        });
      }
      for (auto& s : senders) s.join();
      std::this_thread::sleep_for(500ms);
      for (int fd : fds) ::close(fd);
    });

    Measure("1000 idle connections", [&] {
      std::vector<int> fds;
      for (int i = 0; i < 1000; ++i) {
        if (const int fd = bench::ConnectTo(port); fd >= 0) fds.push_back(fd);
      }
      std::this_thread::sleep_for(1s);
      std::printf("  %zu idle connections held\n", fds.size());
      for (int fd : fds) ::close(fd);
    });

    {
      // Login accepted, then 15 MiB of further lines.
      std::string reply = "DL   P01\r\n1 ok\r\n";
      const std::string line = std::string(98, 'x') + "\r\n";
      while (reply.size() + line.size() <= (15u << 20)) reply += line;
      platform::WriteFileAtomic(folder / "TXT" / "R1.TXT", reply);
    }
    Measure("large replies 5 x 15 MiB", [&] {
      NoticeOnly back_office(core.WindowHandle());
      core.Exchange().SetBackOfficeWindow(back_office.handle());
      const std::string request =
          "<pivorad UID=\"PDA01\" cmd=\"login\"><data><a>w1</a><b>pw</b></data></pivorad>";
      for (int i = 0; i < 5; ++i) AskOnce(port, request);
      core.Exchange().SetBackOfficeWindow(sim.handle());
    });

    Measure("silent back office", [&] {
      const std::string request =
          "<pivorad UID=\"PDA01\" cmd=\"login\"><data><a>w1</a><b>pw</b></data></pivorad>";
      std::vector<std::thread> askers;
      for (int i = 0; i < 20; ++i) askers.emplace_back([&] { AskOnce(port, request); });
      for (auto& a : askers) a.join();
    });
    core.Stop();
    context.events = nullptr;
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
