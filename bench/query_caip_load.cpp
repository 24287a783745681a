// End-to-end load driver for the menu query and the file command. A gateway on loopback serves a
// catalogue of 3000 dishes with 300 set meals; a PDA and a tablet ask for the dish list again and again.
// Printed beside it, measured in the same run: a reference that reads the dish table, cuts its columns,
// writes the same rows as XML text and sends them over loopback (target: at most 1.5x); in process, the
// request to its reply text beside the reference's build alone. Then getfile of a 50 MiB file, with the
// growth of the peak memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/load_timing.h"
#include "bench/loopback_gateway.h"
#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/request_path/gateway_core.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/gbk.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDishes = 3000;
constexpr int kSets = 300;
constexpr int kLinesPerSet = 5;
constexpr int kRuns = 30;
constexpr std::size_t kBigFile = 50u << 20;
const std::string kTabletUid(40, 'B');

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

using bench::Median;

// Median milliseconds of `runs` calls after two warm-up calls.
double Time(const std::function<void()>& work, int runs = kRuns) {
  work();
  work();
  return bench::MedianMs(work, runs);
}

std::string Field(std::string text, std::size_t width, bool right = false) {
  text = text.substr(0, width);
  std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

std::string SetCode(int i) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return {kDigits[i / 36 + 10], kDigits[i % 36]};
}

void WriteLines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& line : lines) out << line << "\r\n";
}

void WriteTables(const fs::path& txt) {
  fs::create_directories(txt);
  const std::string name = shared::Utf8ToGbk("宫保鸡丁");
  const std::string unit = shared::Utf8ToGbk("份");
  std::vector<std::string> dishes, sets, contents;
  auto dish = [&](const std::string& code, int i) {
    std::string line = Field(code, 5) + Field(std::to_string(i % 20 + 10), 2) +
                       Field(name + std::to_string(i), 20) +
                       Field(std::to_string(i % 90 + 8) + ".50", 9, true) + Field(unit, 4) + Field(unit, 4) +
                       std::to_string(i % 10) + Field(i % 3 ? "001002003" : "", 45) + Field("GBJD", 10) +
                       Field(i % 3 ? "1,2,3" : "", 60);
    dishes.push_back(line);
  };
  for (int i = 1; i <= kDishes - kSets; ++i) {
    char code[6];
    std::snprintf(code, sizeof code, "%05d", i);
    dish(code, i);
  }
  for (int s = 0; s < kSets; ++s) {
    dish(SetCode(s), s);
    sets.push_back(SetCode(s) + Field(shared::Utf8ToGbk("套餐") + std::to_string(s), 20) +
                   (s % 3 ? "S " : "  "));
    for (int l = 0; l < kLinesPerSet; ++l) {
      char code[6];
      std::snprintf(code, sizeof code, "%05d", (s * kLinesPerSet + l) % (kDishes - kSets) + 1);
      contents.push_back(SetCode(s) + code + Field("1", 9) + Field("10", 9) + Field("", 4) + " " +
                         Field(l < 2 ? "" : "A", 2) + Field(l == 2 ? "1" : "", 4));
    }
  }
  WriteLines(txt / "菜品表.TXT", dishes);
  WriteLines(txt / "菜品套餐表.TXT", sets);
  WriteLines(txt / "菜品套餐内容表.TXT", contents);
}

bool EndsWith(std::string_view text, std::string_view end) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text.ends_with(end);
}

// A handheld on a plain socket, so the driver measures the gateway and not a client library.
class Peer {
 public:
  explicit Peer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }
  ~Peer() { ::close(fd_); }

  void Send(const std::string& request) {
    for (std::size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }
  // Reads until the reply ends with `end` (line ends after it allowed), or until `bytes` arrived.
  std::size_t Receive(const std::string& end, std::size_t bytes = 0) {
    std::size_t total = 0;
    std::string tail;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) throw std::runtime_error("connection closed");
      total += static_cast<std::size_t>(n);
      tail.append(buffer, static_cast<std::size_t>(n));
      if (tail.size() > sizeof buffer) tail.erase(0, tail.size() - sizeof buffer);
      if (bytes ? total >= bytes : EndsWith(tail, end)) return total;
    }
  }

 private:
  int fd_ = -1;
};

std::string Request(const std::string& uid, const std::string& dev, const std::string& cmd,
                    const std::string& data) {
  return "<?xml version=\"1.0\" encoding=\"GB2312\"?><pivorad UID=\"" + uid + "\" cmd=\"" + cmd +
         "\" seq=\"1\" dev=\"" + dev + "\"><data>" + data + "</data></pivorad>";
}

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The reference: the dish table read, each line cut into its columns (trimmed), and the reply's rows
// written as XML text (values escaped) into one string with the envelope around them.
std::string BuildReferenceXml(const fs::path& table) {
  static constexpr std::size_t kColumns[][2] = {{0, 5},  {5, 2},  {7, 20},  {27, 9},  {36, 4},
                                                {40, 4}, {44, 1}, {45, 45}, {90, 10}, {100, 60}};
  static constexpr std::string_view kNames[] = {"f1", "f2", "f3",  "f4",  "f5",  "f6", "f7",
                                                "f8", "f9", "f10", "f11", "f12", "f13"};
  const std::string bytes = platform::ReadWholeFile(table).value_or(std::string());
  std::string out =
      "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\n<pivorad ack=\"0\" cmd=\"query\">\n<data>\n";
  out.reserve(bytes.size() * 2);
  auto escaped = [&out](std::string_view value) {
    for (const char c : value) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          out += c;
      }
    }
  };
  for (const std::string& line : platform::SplitLines(bytes)) {
    out += "<row";
    std::size_t f = 0;
    for (const auto& [from, width] : kColumns) {
      std::string_view value = std::string_view(line).substr(std::min(from, line.size()), width);
      while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ') value.remove_prefix(1);
      while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
      out += ' ';
      out += kNames[f++];
      out += "=\"";
      escaped(value);
      out += '"';
    }
    for (; f < std::size(kNames); ++f) {
      out += ' ';
      out += kNames[f];
      out += "=\"0\"";
    }
    out += " />\n";
  }
  out += "</data>\n</pivorad>";
  return out;
}

// The reference served: a thread per connection that reads a request and answers it with the reference's
// text and a line end.
class ReferenceServer {
 public:
  explicit ReferenceServer(fs::path table) : table_(std::move(table)) {
    listener_ = bench::ListenOnLoopback(port_);
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      std::string request;
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        request.append(buffer, static_cast<std::size_t>(n));
        if (request.find("</pivorad>") == std::string::npos) continue;
        request.clear();
        if (!bench::SendAll(fd, BuildReferenceXml(table_) + "\r\n")) break;
      }
      ::close(fd);
    });
  }
  ~ReferenceServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  fs::path table_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void MakeBigFile(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, 'x');
  for (std::size_t i = 0; i < kBigFile / chunk.size(); ++i) out << chunk;
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / ("query_caip_load_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  setenv("WINMSG_DIR", (folder / "winmsg").c_str(), 1);
  fs::path txt = folder / "TXT";
  WriteTables(txt);
  MakeBigFile(folder / "CaipPic" / "big.bin");

  gateway::GatewayContext context;
  context.program_folder = folder;
  context.exchange_folder = txt;
  gateway::MenuTables tables(txt);
  tables.Attach(context);
  gateway::GatewayCore core(context, bench::LoopbackCoreOptions());
  core.Start();

  // getfile first, so the peak of the query runs does not hide its growth.
  long before = PeakKiB();
  Peer files(core.Port());
  auto start = Clock::now();
  files.Send(Request("PDA00001", "pda", "getfile", "<a/><b/><c/><n>big.bin</n><k>bmp</k>"));
  files.Receive("", kBigFile);
  double getfile_ms = Ms(Clock::now() - start);
  double growth_mib = static_cast<double>(PeakKiB() - before) / 1024.0;

  std::string query = "<t>caip</t>";
  Peer pda(core.Port());
  std::string pda_request = Request("PDA00001", "pda", "query", query);
  std::size_t reply_bytes = 0;
  Peer tablet(core.Port());
  std::string command = gateway::Base64Encode(core.Client().ScrambleText("query", kTabletUid));
  std::string tablet_request = Request(kTabletUid, "ipad", command, query);
  // Blocks of ours and the reference in turn, so both see the same load on the machine.
  ReferenceServer reference_server(txt / "菜品表.TXT");
  Peer reference_peer(reference_server.port());
  std::vector<double> pda_times, tablet_times, reference_times, built_times;
  for (int block = 0; block < kRuns / 5; ++block) {
    pda_times.push_back(Time(
        [&] {
          pda.Send(pda_request);
          reply_bytes = pda.Receive("</pivorad>");
        },
        5));
    tablet_times.push_back(Time(
        [&] {
          tablet.Send(tablet_request);
          tablet.Receive("</pivorad>");
        },
        5));
    reference_times.push_back(Time(
        [&] {
          reference_peer.Send(pda_request);
          reference_peer.Receive("</pivorad>");
        },
        5));
    built_times.push_back(Time([&] { BuildReferenceXml(txt / "菜品表.TXT"); }, 5));
  }
  const double pda_ms = Median(pda_times), tablet_ms = Median(tablet_times),
               reference = Median(reference_times), reference_built = Median(built_times);
  core.Stop();

  double handler_ms = Time([&] {
    core.Client().ProcessRequest(pda_request);
    core.Client().ReplyText();
  });
  double menu_ms = Time([&] { tables.menu.Reload(); });
  double sets_ms = Time([&] { tables.stores.Reload(); });

  std::printf("query caip: %d dishes, %d set meals, %zu reply bytes (PDA); median of %d runs over loopback\n",
              tables.menu.Count(), kSets, reply_bytes, kRuns);
  // The tablet's reply is also scrambled and Base64-encoded, which the reference does not do.
  for (const auto& [who, ms] : {std::pair{"PDA   ", pda_ms}, std::pair{"tablet", tablet_ms}}) {
    std::printf("  %s %8.2f ms | reference %.2f ms | ratio %.2f (target <= 1.5) %s\n", who, ms, reference,
                ms / reference, ms / reference <= 1.5 ? "ok" : "OVER");
  }
  std::printf("  in process: request to reply text %.2f ms | reference built %.2f ms | ratio %.2f\n",
              handler_ms, reference_built, handler_ms / reference_built);
  std::printf("  set-meal pass alone %8.2f ms   (target < 5 ms)\n", sets_ms);
  std::printf("  dish table load %.2f ms (only when the table changed)\n", menu_ms);
  std::printf(
      "reference: the dish table read, its lines cut into columns, %d rows written as XML text, sent over "
      "loopback like the gateway's reply\n",
      kDishes);
  std::printf("getfile 50 MiB: %.1f ms, peak memory grew by %.1f MiB = %.2f copies of the file\n", getfile_ms,
              growth_mib, growth_mib / 50.0);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
