// Load driver for the gateway's request path over loopback. Every figure is printed beside its floor,
// measured in the same run, in blocks that alternate between ours and the floor, and the ratio:
//  1. check (answered by the gateway itself): median round trip vs a thread-per-connection echo that reads
//     the same request bytes and answers the same reply bytes (target: at most 1.3x);
//  2. login with an instant back office, on disk and on tmpfs: median round trip vs the least such an
//     exchange can cost: a loopback TCP round trip, the request file written whole (a temporary file and a
//     rename) and the reply file read, both of the same sizes, and the same back office answering by
//     window message (target: at most 1.3x on tmpfs, 1.2x on disk);
//  3. 256 handhelds x 200 checks at once: p99 round trip, and how far the window's memo lines lag behind
//     (batched to a window thread a few times a second; target: p99 under 20 ms, never a second behind);
//  4. a 4 MiB request framed from 1-byte and 1460-byte segments: time per byte as the size doubles.
// The round trips of 1 and 2 run with every thread of the driver on one CPU, ours and the floor alike. Left
// to the scheduler, a pair of threads that hand work back and forth either shares a CPU (a wake-up is a
// switch) or sits on two (a wake-up is an interrupt to a CPU that may be halted; on a virtual machine that
// costs several times the whole round trip). Which of the two a pair gets is the kernel's choice and
// differs from run to run and between ours and the floor; on one CPU both pay for the same placement and
// the ratio compares the work. --free leaves 1 and 2 to the scheduler too. 3 runs on all CPUs.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/load_timing.h"
#include "bench/loopback_gateway.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/gateway_core.h"
#include "gateway/core/request_path/request_framer.h"
#include "gateway/core/request_path/text_helpers.h"
#include "handheld/handheld_client.h"
#include "platform/files.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "shared/command_line.h"
#include "shared/gbk.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kUid = "PDA-BENCH-0000000001";  // 20 characters: a PDA the check serves

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}
using bench::Median;

void Verdict(const char* what, double ours, double floor, double target) {
  const double ratio = ours / floor;
  std::printf("%-26s: ours %8.1f us | floor %8.1f us | ratio %.2f (target <= %.1f) %s\n", what, ours, floor,
              ratio, target, ratio <= target ? "ok" : "OVER");
}

// A connection that must be made, and bytes that must go: a failure ends the measurement.
int ConnectTo(int port) {
  const int fd = bench::ConnectTo(port);
  if (fd < 0) throw std::runtime_error("connect");
  return fd;
}
void SendAll(int fd, std::string_view bytes) {
  if (!bench::SendAll(fd, bytes)) throw std::runtime_error("send");
}

// Reads until `done` says the bytes so far are a whole answer. Both sides of every comparison read alike.
bool ReadUntil(int fd, std::string& buffer, const std::function<bool(const std::string&)>& done) {
  buffer.clear();
  char chunk[65536];
  while (!done(buffer)) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

bool EndsWithReply(const std::string& b) {
  return b.size() >= 12 && b.compare(b.size() - 12, 12, "</pivorad>\r\n") == 0;
}

// A raw client of the gateway: one request, one reply.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(ConnectTo(port)) {}
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool RoundTrip(const std::string& request, std::string& reply) {
    SendAll(fd_, request);
    return ReadUntil(fd_, reply, EndsWithReply);
  }

 private:
  int fd_;
};

// The floor of a local command: a thread per connection that reads the request's bytes and writes the
// reply's bytes.
class EchoFloor {
 public:
  EchoFloor(std::size_t request_size, std::size_t reply_size)
      : request_size_(request_size), reply_(reply_size, 'r') {
    listener_ = bench::ListenOnLoopback(port_);
    acceptor_ = std::thread([this] {
      for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        threads_.emplace_back([this, fd] {
          std::string buffer;
          while (ReadUntil(fd, buffer, [&](const std::string& b) { return b.size() >= request_size_; }))
            SendAll(fd, reply_);
          ::close(fd);
        });
      }
    });
  }
  ~EchoFloor() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  std::size_t reply_size() const { return reply_.size(); }

 private:
  std::size_t request_size_;
  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> threads_;
};

// Writes a file the plain way (open, write, close) and reads it back: the back office's side of any
// exchange through files.
void WriteSmallFile(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  [[maybe_unused]] auto n = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}
// A file that another process reads is written whole: a temporary file beside it, then renamed over it.
void WriteWholeFile(const fs::path& path, std::string_view bytes) {
  fs::path temp = path;
  temp += ".tmp";
  WriteSmallFile(temp, bytes);
  ::rename(temp.c_str(), path.c_str());
}
std::string ReadSmallFile(const fs::path& path) {
  char buffer[4096];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The back office in this driver, the same for the gateway and its floor: on BO_SLOT it reads T<n>.TXT,
// writes R<n>.TXT and answers, nothing more (the simulator's event record, rules and atomic writes are test
// equipment and would count against either side). BO_HELLO tells it whom to answer.
class InstantBackOffice {
 public:
  InstantBackOffice(fs::path exchange, std::string reply)
      : exchange_(std::move(exchange)),
        reply_(std::move(reply)),
        window_(platform::MessageWindow::Create()),
        thread_([this] { Run(); }) {}
  ~InstantBackOffice() {
    stop_ = true;
    platform::PostMessage(window_->handle(), shared::WM_BACKOFFICE, 0, 0);
    thread_.join();
  }
  platform::Hwnd handle() const { return window_->handle(); }
  bool WaitHello(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (gateway_ == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    return gateway_ != 0;
  }

 private:
  void Run() {
    while (!stop_) {
      const auto message = window_->Receive(1s);
      if (!message || message->message != shared::WM_BACKOFFICE) continue;
      if (!shared::IsSlot(message->lparam)) {
        gateway_ = platform::ParseHandle(message->lparam).value_or(0);  // BO_HELLO
        continue;
      }
      const int slot = static_cast<int>(message->lparam);
      if (ReadSmallFile(exchange_ / shared::RequestFileName(slot)).empty())
        std::printf("back office: no T1\n");
      WriteSmallFile(exchange_ / shared::ReplyFileName(slot), reply_);
      platform::PostMessage(gateway_, shared::WM_BACKOFFICE, 0, slot);
    }
  }
  fs::path exchange_;
  std::string reply_;
  std::unique_ptr<platform::MessageWindow> window_;
  std::atomic<bool> stop_{false};
  std::atomic<platform::Hwnd> gateway_{0};
  std::thread thread_;
};

// The floor of a back-office exchange: TCP request in, the request file written whole (a temporary file
// and a rename), BO_SLOT posted to a back office like the gateway's (in a folder of its own), its answer
// received on the thread that waits, the reply file read, TCP reply out.
class ExchangeFloor {
 public:
  ExchangeFloor(fs::path folder, std::size_t request_size, std::size_t t1_size, std::size_t r1_size,
                std::size_t reply_size)
      : folder_(std::move(folder)),
        t1_(t1_size, 't'),
        r1_size_(r1_size),
        request_size_(request_size),
        reply_(reply_size, 'x'),
        window_(platform::MessageWindow::Create()),
        back_office_(folder_, std::string(r1_size, 'r')) {
    platform::PostMessage(back_office_.handle(), shared::WM_BACKOFFICE, 0, window_->handle());  // BO_HELLO
    if (!back_office_.WaitHello(5s)) std::printf("floor: the back office did not take BO_HELLO\n");
    listener_ = bench::ListenOnLoopback(port_);
    server_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      std::string buffer;
      while (ReadUntil(fd, buffer, [&](const std::string& b) { return b.size() >= request_size_; })) {
        WriteWholeFile(folder_ / "T1.TXT", t1_);
        platform::PostMessage(back_office_.handle(), shared::WM_BACKOFFICE, 0, 1);
        if (!window_->Receive(5s)) std::printf("floor: no answer\n");
        if (ReadSmallFile(folder_ / "R1.TXT").size() != r1_size_) std::printf("floor: short reply file\n");
        SendAll(fd, reply_);
      }
      ::close(fd);
    });
  }
  ~ExchangeFloor() {
    ::shutdown(listener_, SHUT_RDWR);
    server_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  fs::path folder_;
  std::string t1_;
  std::size_t r1_size_;
  std::size_t request_size_;
  std::string reply_;
  std::unique_ptr<platform::MessageWindow> window_;
  InstantBackOffice back_office_;
  int listener_ = -1;
  int port_ = 0;
  std::thread server_;
};

constexpr gateway::CommandEntry kCommands[] = {
    {"check", gateway::CommandKind::kLocal, gateway::CheckRequest, nullptr},
    {"login", gateway::CommandKind::kAsks, gateway::LoginRequest, gateway::LoginReply},
};
constexpr gateway::ReplyCodeEntry kReplyCodes[] = {{"DL", "login"}};

struct Bench {
  fs::path folder;
  bench::WindowStandIn window;
  gateway::GatewayContext context;
  std::unique_ptr<gateway::TMobileMgr> mobiles;
  std::unique_ptr<InstantBackOffice> back_office;
  std::unique_ptr<gateway::GatewayCore> core;

  explicit Bench(const fs::path& base) {
    std::string pattern = (base / "gw_bench_XXXXXX").string();
    folder = mkdtemp(pattern.data());
    fs::create_directories(folder / "TXT");
    fs::create_directories(folder / "winmsg");
    setenv("WINMSG_DIR", (folder / "winmsg").c_str(), 1);
    platform::SetProgramFolderForTesting(folder);
    const fs::path list = gateway::TMobileMgr::DeviceListFile(folder, 0);
    platform::WriteFileAtomic(list, shared::Utf8ToUtf16le("<pivorad><data><row id=\"1\" uid=\"" + kUid +
                                                          "\" name=\"P01,5,w1,pw\" DishCount=\"1\" "
                                                          "Date=\"x\"/></data></pivorad>"));
    mobiles = std::make_unique<gateway::TMobileMgr>(list);
    mobiles->Load();
    mobiles->AddLocalAddress("127.0.0.1");
    context.program_folder = folder;
    context.exchange_folder = folder / "TXT";
    context.devices = mobiles.get();
    context.mobiles = mobiles.get();
    context.events = &window;
    back_office = std::make_unique<InstantBackOffice>(folder / "TXT", "DL   P01\r\n1\r\n");  // login accepted
    gateway::GatewayCoreOptions options = bench::LoopbackCoreOptions();
    options.back_office = back_office->handle();
    options.commands = {kCommands, kReplyCodes};
    core = std::make_unique<gateway::GatewayCore>(context, options);
    core->Start();
    if (!back_office->WaitHello(5s)) std::printf("back office: no BO_HELLO from the gateway\n");
  }
  ~Bench() {
    core.reset();
    back_office.reset();
    context.events = nullptr;
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // A program folder in service last changed long ago (its log folder and files are made by the first
  // request). The gateway looks into a folder that changed in the last seconds on every request, since a
  // change in the same tick of the clock would not show in its time; that is start-up cost, not the
  // exchange's.
  void SettleProgramFolder() const {
    const timespec an_hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, folder.c_str(), an_hour_ago, 0);
  }
  std::string Request(const std::string& command, const std::string& data) const {
    handheld::ClientOptions options;
    options.uid = kUid;
    return handheld::HandheldClient(options).BuildRequest(command, data);
  }
};

// Alternating blocks of ours and the floor, so both see the same load on the machine.
void Compare(const char* what, double target, int blocks, int rounds, const std::function<double()>& ours,
             const std::function<double()>& floor) {
  std::vector<double> a, b;
  for (int block = 0; block < blocks; ++block) {
    for (int i = 0; i < rounds; ++i) a.push_back(ours());
    for (int i = 0; i < rounds; ++i) b.push_back(floor());
  }
  Verdict(what, Median(a), Median(b), target);
}

void LocalCommand(Bench& bench) {
  const std::string request = bench.Request("check", "");
  RawClient client(bench.core->Port());
  std::string reply;
  client.RoundTrip(request, reply);
  if (reply.find("<time") == std::string::npos) {
    std::printf("check: no proper reply\n");
    return;
  }
  EchoFloor echo(request.size(), reply.size());
  const int fd = ConnectTo(echo.port());
  std::string echoed;
  const std::string echo_request(request.size(), 'q');
  auto time = [](const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return Micros(Clock::now() - start);
  };
  std::printf("check: request %zu bytes, reply %zu bytes\n", request.size(), reply.size());
  Compare(
      "check round trip", 1.3, 10, 300, [&] { return time([&] { client.RoundTrip(request, reply); }); },
      [&] {
        return time([&] {
          SendAll(fd, echo_request);
          ReadUntil(fd, echoed, [&](const std::string& b) { return b.size() >= echo.reply_size(); });
        });
      });
  ::close(fd);
}

void BackOfficeExchange(Bench& bench, const char* where, double target) {
  const std::string request = bench.Request("login", "<a>w1</a><b>pw</b>");
  RawClient client(bench.core->Port());
  std::string reply;
  if (!client.RoundTrip(request, reply) || reply.find("<code>0</code>") == std::string::npos) {
    std::printf("login: no proper reply: %s\n", reply.c_str());
    return;
  }
  bench.SettleProgramFolder();
  const std::size_t t1 = fs::file_size(bench.folder / "TXT" / "T1.TXT");
  const std::size_t r1 = fs::file_size(bench.folder / "TXT" / "R1.TXT");
  const fs::path floor_folder = bench.folder / "floor";
  fs::create_directories(floor_folder);
  ExchangeFloor floor(floor_folder, request.size(), t1, r1, reply.size());
  const int fd = ConnectTo(floor.port());
  const std::string floor_request(request.size(), 'q');
  std::string answered;
  auto time = [](const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return Micros(Clock::now() - start);
  };
  const std::string label = std::string("login exchange, ") + where;
  Compare(
      label.c_str(), target, 10, 100, [&] { return time([&] { client.RoundTrip(request, reply); }); },
      [&] {
        return time([&] {
          SendAll(fd, floor_request);
          ReadUntil(fd, answered, [&](const std::string& b) { return b.size() >= reply.size(); });
        });
      });
  ::close(fd);
}

void ManyHandhelds(Bench& bench) {
  constexpr int kHandhelds = 256;
  constexpr int kEach = 200;
  const std::string request = bench.Request("check", "");
  bench.window.Reset();
  std::vector<std::vector<double>> times(kHandhelds);
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> runs;
  for (int h = 0; h < kHandhelds; ++h) {
    runs.emplace_back([&, h] {
      try {
        RawClient client(bench.core->Port());
        std::string reply;
        for (int i = 0; i < kEach; ++i) {
          const auto t = Clock::now();
          if (!client.RoundTrip(request, reply)) ++failed;
          times[h].push_back(Micros(Clock::now() - t));
        }
      } catch (const std::exception&) {
        ++failed;
      }
    });
  }
  for (auto& r : runs) r.join();
  const double total = Micros(Clock::now() - start);
  std::this_thread::sleep_for(500ms);  // the last batch reaches the window
  std::vector<double> all;
  for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
  const double p50 = Percentile(all, 0.5) / 1000;
  const double p99 = Percentile(all, 0.99) / 1000;
  const double lag = bench.window.MaxLagMs();
  std::printf(
      "256 handhelds x 200 check: %zu answered, %d failed, %.0f ms in all; p50 %.2f ms, p99 %.2f ms (target "
      "< 20) "
      "%s; window at most %.0f ms behind (target < 1000) %s; %zu memo lines\n",
      all.size(), failed.load(), total / 1000, p50, p99, p99 < 20 ? "ok" : "OVER", lag,
      lag < 1000 ? "ok" : "OVER", bench.window.Lines());
}

std::string LargeRequestText(std::size_t size) {
  std::string request = "<pivorad UID=\"X\" cmd=\"check\"><data><a>";
  request.resize(size - 22, 'x');
  return request + "</a></data></pivorad>";
}

// The framer, or (floor) the bare appends of the same segments to a string.
double FrameOnce(const std::string& request, std::size_t segment, bool floor) {
  gateway::RequestFramer framer(request.size());
  std::string plain;
  const auto start = Clock::now();
  for (std::size_t at = 0; at < request.size(); at += segment) {
    const std::string_view piece = std::string_view(request).substr(at, segment);
    if (floor) {
      plain.append(piece);
    } else {
      framer.Feed(piece);
    }
  }
  const double us = Micros(Clock::now() - start);
  if ((floor ? plain.size() : framer.Take().size()) != request.size()) std::printf("framing lost bytes\n");
  return us;
}

// The best of a few runs, so page faults of fresh buffers do not hide the shape of the curve.
double FrameMicros(std::size_t size, std::size_t segment, bool floor) {
  const std::string request = LargeRequestText(size);
  double best = FrameOnce(request, segment, floor);
  for (int i = 0; i < 4; ++i) best = std::min(best, FrameOnce(request, segment, floor));
  return best;
}

void LargeRequest() {
  constexpr std::size_t kSmall = 512 * 1024;
  for (std::size_t segment : {std::size_t{1}, std::size_t{1460}}) {
    const double growth =
        FrameMicros(gateway::kMaxRequestBytes, segment, false) / (8 * FrameMicros(kSmall, segment, false));
    const double floor =
        FrameMicros(gateway::kMaxRequestBytes, segment, true) / (8 * FrameMicros(kSmall, segment, true));
    std::printf(
        "framing in %4zu-byte segments, 4 MiB time / (8 x 512 KiB time): ours %.2f, bare appends %.2f "
        "(1.0 = linear), ratio %.2f\n",
        segment, growth, floor, growth / floor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const shared::ProgramUsage usage{
      .name = "gateway_request_load",
      .description = "网关请求路径的负载测试：本地指令与后台交换的往返时间，各与同次测得的底线相比",
      .arguments = {{"[--free]", "往返测量不固定在一个 CPU 上，由调度器安排线程"},
                    {"[--only=check|tmpfs|disk|many|framing]", "只测这一项（用于 perf 之类的剖析）"}},
      .notes = {"BENCH_DISK_DIR: 磁盘上的测试文件夹（缺省为当前文件夹）"},
  };
  if (const std::optional<int> status = shared::AnswerHelpOrVersion(argc, argv, usage)) return *status;
  bool free_placement = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--free") {
      free_placement = true;
    } else if (arg.starts_with("--only=")) {
      only = arg.substr(7);
    } else {
      std::fputs(shared::HelpText(usage).c_str(), stderr);
      return shared::kBadCommandLine;
    }
  }
  const auto runs = [&](std::string_view part) { return only.empty() || only == part; };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path tmpfs = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  const char* disk = std::getenv("BENCH_DISK_DIR");
  // Threads take the CPUs of the thread that starts them: the gateways made while main is on one CPU
  // keep all their threads there.
  cpu_set_t all_cpus;
  sched_getaffinity(0, sizeof all_cpus, &all_cpus);
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(sched_getcpu(), &one_cpu);
  if (!free_placement) sched_setaffinity(0, sizeof one_cpu, &one_cpu);
  std::printf("round trips %s\n", free_placement ? "with free placement" : "on one CPU");
  if (runs("check") || runs("tmpfs")) {
    Bench on_tmpfs(tmpfs);
    if (runs("check")) LocalCommand(on_tmpfs);
    if (runs("tmpfs")) BackOfficeExchange(on_tmpfs, "tmpfs", 1.3);
  }
  if (runs("disk")) {
    Bench on_disk(disk ? disk : fs::current_path());
    BackOfficeExchange(on_disk, "disk", 1.2);
  }
  sched_setaffinity(0, sizeof all_cpus, &all_cpus);
  if (runs("many")) {
    Bench on_tmpfs(tmpfs);
    ManyHandhelds(on_tmpfs);
  }
  if (runs("framing")) LargeRequest();
  return 0;
}
