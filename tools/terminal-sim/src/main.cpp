// terminal-sim: ordering terminals behind base stations on pseudo-terminals, driven from standard input.
//   terminal-sim [--port-dir DIR] COMn:T[,T...] ...
// Each COMn becomes DIR/COMn (default $SERIAL_PORT_DIR, else the current folder), a link to its
// pseudo-terminal. Commands (one a line; TEXT in UTF-8 with \xNN escapes, sent as GBK):
//   upload COMn T COMMAND TEXT [PART_SIZE]   page COMn T 3|4   drop|corrupt|lose COMn T N
//   duplicate COMn T   noise COMn T HEX   flash COMn T N   quit
// Every frame the PC writes and every answer is printed ("12:00:01.250 COM1 <- 005 command 3: 00 05 FA ..."),
// and every reply a terminal completes: "reply COMn T command=C: TEXT".
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "shared/command_line.h"
#include "shared/gbk.h"
#include "shared/local_time.h"
#include "terminal_sim/pty_station.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = "terminal-sim",
    .description = "模拟透明基站后的点菜机（测试设备）：每个串口一个伪终端，由标准输入驱动",
    .arguments =
        {
            {"[--port-dir 目录]", "放 COMn 链接的目录（默认 $SERIAL_PORT_DIR，否则当前目录）"},
            {"COMn:T[,T...]...", "一个串口及其上的点菜机号（1..253）"},
        },
    .notes = {"标准输入的命令：upload COMn T 命令 文本 [分段大小] | page COMn T 3|4 | drop|corrupt|lose COMn "
              "T N |",
              "  duplicate COMn T | noise COMn T 十六进制 | flash COMn T N | quit"},
};

using terminal_sim::Bytes;

// Turns each complete "\xNN" into one byte and copies the rest. The upload command reads TEXT up
// to the next blank, so a blank inside it has to be written "\x20". An escape cut short at the end
// of the text stays as typed.
Bytes Unescape(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What a frame is, for the printed line: its terminal (or the broadcast), its command and its data.
std::string Describe(const Bytes& frame) {
  // The size tells the kind: 4 bytes carry an address alone, 6 add a command and its complement,
  // and more than 8 make a data frame with at least one data byte (start, address, command, two
  // complements, length, checksum and end are 8).
  if (frame.size() < 4) return "short frame";
  const int address = static_cast<std::uint8_t>(frame[1]);
  char who[16];
  std::snprintf(who, sizeof who, address == 0xFE ? "broadcast" : "%03d", address);
  if (frame.size() < 6) return std::string(who) + " poll";
  std::string text = std::string(who) + " command " + std::to_string(static_cast<std::uint8_t>(frame[3]));
  if (frame.size() > 8) text += ", " + std::to_string(static_cast<std::uint8_t>(frame[5])) + " data bytes";
  return text;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char digits[4];
  for (char c : bytes) {
    std::snprintf(digits, sizeof digits, out.empty() ? "%02X" : " %02X", static_cast<std::uint8_t>(c));
    out += digits;
  }
  return out;
}

struct Port {
  // `pty` holds a reference to `*station`, so it is declared after it: members are destroyed in
  // reverse order, and the PtyStation's destructor joins the thread that uses the station.
  std::unique_ptr<terminal_sim::Station> station;
  std::unique_ptr<terminal_sim::PtyStation> pty;
  // By terminal number, how many of its completed replies are already printed.
  std::map<int, std::size_t> printed;
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  std::string dir = std::getenv("SERIAL_PORT_DIR") ? std::getenv("SERIAL_PORT_DIR") : ".";
  std::map<std::string, Port> ports;
  std::mutex print_mutex;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port-dir" && i + 1 < argc) {
      dir = argv[++i];
      continue;
    }
    const auto colon = arg.find(':');
    bool usable = colon != std::string::npos;
    std::vector<int> terminals;
    std::stringstream numbers(usable ? arg.substr(colon + 1) : "");
    for (std::string n; usable && std::getline(numbers, n, ',');) {
      int number = 0;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), number);
      // 0 starts a frame, 0xFE (254) is the broadcast address and 0xFF ends a frame, which leaves
      // 1..253. An empty item, as in "1,,2", makes from_chars fail.
      usable = ec == std::errc() && end == n.data() + n.size() && number >= 1 && number <= 253;
      terminals.push_back(number);
    }
    if (!usable || terminals.empty()) {
      std::fputs(shared::HelpText(kUsage).c_str(), stderr);
      return shared::kBadCommandLine;
    }
    Port& port = ports[arg.substr(0, colon)];
    port.station = std::make_unique<terminal_sim::Station>();
    for (const int number : terminals) port.station->Add(number);
  }
  for (auto& [name, port] : ports) {
    // Runs on the port's serving thread inside Station::Feed, with the station's lock held, so it
    // must not call Find, which takes the same lock. print_mutex keeps the output of different
    // ports from mixing.
    port.station->SetFrameObserver([&, name = name](const Bytes& frame, const Bytes& answer) {
      std::lock_guard lock(print_mutex);
      const std::string now = shared::FormatLocalTime("%H:%M:%S.%f");
      std::printf("%s %s <- %s: %s\n", now.c_str(), name.c_str(), Describe(frame).c_str(),
                  Hex(frame).c_str());
      if (!answer.empty())
        std::printf("%s %s -> %s: %s\n", now.c_str(), name.c_str(), Describe(answer).c_str(),
                    Hex(answer).c_str());
      std::fflush(stdout);
    });
    port.pty = std::make_unique<terminal_sim::PtyStation>(*port.station, std::filesystem::path(dir) / name);
    // Runs after Feed has given up the station's lock, so Find can take it here. Printing goes on
    // from each terminal's `seen` count: with 2 printed and 3 held, index 2 is printed and `seen`
    // becomes 3.
    port.pty->SetObserver([&, name = name, &port = port] {
      std::lock_guard lock(print_mutex);
      for (auto& [number, seen] : port.printed) {
        const auto& replies = port.station->Find(number)->replies();
        for (; seen < replies.size(); ++seen)
          std::printf("reply %s %03d command=%d: %s\n", name.c_str(), number, replies[seen].command,
                      shared::GbkToUtf8(replies[seen].Text()).c_str());
      }
      std::fflush(stdout);
    });
    std::printf("%s %s\n", name.c_str(), port.pty->device().c_str());
  }
  for (auto& [name, port] : ports) {
    // The entries have to exist before Start, as the observer walks this map on the serving
    // thread. Entering just the numbers Find knows keeps the observer's own Find from returning
    // null.
    for (int n = 1; n <= 253; ++n)
      if (port.station->Find(n)) port.printed[n] = 0;
    port.pty->Start();
  }
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command, name;
    int number = 0;
    in >> command;
    if (command == "quit") break;
    in >> name >> number;
    auto it = ports.find(name);
    // Find locks the station itself, so it has to come before the lock below: one thread must not
    // lock a std::mutex twice. The pointer stays valid, as a Station does not remove terminals.
    terminal_sim::Terminal* t = it == ports.end() ? nullptr : it->second.station->Find(number);
    if (!t) {
      std::fprintf(stderr, "no terminal %d on %s\n", number, name.c_str());
      continue;
    }
    std::lock_guard lock(it->second.station->mutex());
    if (command == "upload") {
      int code = 0;
      std::string text;
      std::size_t part = 60;
      in >> code >> text >> part;
      // A missing size leaves 60, and one that is not a number is read as 0, which also gives 60.
      t->QueueUpload(code, shared::Utf8ToGbk(Unescape(text)), part ? part : 60);
    } else if (command == "page") {
      int status = 4;
      in >> status;
      t->QueuePageStatus(status);
    } else if (command == "drop" || command == "corrupt" || command == "lose" || command == "flash") {
      int n = 1;
      in >> n;
      if (command == "drop") t->DropAnswers(n);
      if (command == "corrupt") t->CorruptAnswers(n);
      if (command == "lose") t->LosePart(n);
      if (command == "flash") t->SetFlashError(n);
    } else if (command == "duplicate") {
      t->DuplicateFirstPart();
    } else if (command == "noise") {
      std::string hex;
      in >> hex;
      Bytes noise;
      // Two digits make a byte, and an odd last digit is ignored. Without digits the noise becomes
      // empty, which ends it.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        noise += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      t->SetNoise(noise);
    } else {
      std::fprintf(stderr, "unknown command: %s\n", command.c_str());
    }
  }
  return 0;
}
