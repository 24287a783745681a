// base-station-sim: one serial base station with its terminals on a pseudo-terminal, for trying the bridge by
// hand and for the demo. Prints its device, then every frame from the bridge ("<-") and to it ("->") with the
// time. Runs until standard input ends; commands on standard input:
//   upload TERMINAL OP TEXT      the terminal asks for attention at its next poll and uploads the request
//   fault NAME                   the next upload carries this fault (bad-checksum, lose-ack, split, silent,
//                                noise, no-confirm)
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "base_station_sim/base_station_sim.h"
#include "shared/command_line.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = "base-station-sim",
    .description = "模拟串口基站及其点菜机（测试设备）：在伪终端上应答桥接程序，到标准输入结束为止",
    .arguments =
        {
            {"[--link 路径]", "在此放一个指向伪终端的符号链接"},
            {"[--station N]", "基站号（默认 1）"},
            {"[--channel N]", "报告的信道（默认 5）"},
            {"[--terminal N]...", "基站下的点菜机号；可给多次"},
            {"[--no-pacing]", "不按 9600 波特的节奏发送"},
            {"[--no-announce-answer]", "不应答下载通告"},
            {"[--hex-log 文件]", "每一帧以十六进制追加到此文件"},
        },
    .notes =
        {"标准输入的命令：upload 点菜机 OP 文本 | fault 名称（bad-checksum、lose-ack、split、silent、noise、"
         "no-confirm）"},
};

void Usage() {
  std::cerr << shared::HelpText(kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  base_station_sim::SimOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(shared::kBadCommandLine);
      }
      return argv[++i];
    };
    if (arg == "--link") {
      options.link = value();
    } else if (arg == "--station") {
      options.station = std::atoi(value().c_str());
    } else if (arg == "--channel") {
      options.channel = std::atoi(value().c_str());
    } else if (arg == "--terminal") {
      options.terminals.push_back(std::atoi(value().c_str()));
    } else if (arg == "--no-pacing") {
      options.pacing = false;
    } else if (arg == "--no-announce-answer") {
      options.answer_announce = false;
    } else if (arg == "--hex-log") {
      options.hex_log = value();
    } else {
      Usage();
      return shared::kBadCommandLine;
    }
  }
  std::mutex print;
  options.on_frame = [&print](const std::string& line) {
    std::lock_guard lock(print);
    std::cout << shared::FormatLocalTime("%H:%M:%S.%f") << ' ' << line << std::endl;
  };
  base_station_sim::BaseStationSim sim(options);
  {
    std::lock_guard lock(print);
    std::cout << sim.device() << std::endl;
  }
  base_station_sim::Faults faults;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "upload") {
      int terminal = 0, op = 0;
      in >> terminal >> op;
      std::string text;
      std::getline(in, text);
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      sim.QueueUpload(terminal, {op, shared::Utf8ToGbk(text), faults});
      faults = {};
    } else if (command == "fault") {
      std::string name;
      in >> name;
      if (name == "bad-checksum") faults.bad_checksum_once = true;
      if (name == "lose-ack") faults.lose_first_ack = true;
      if (name == "split") faults.split_packets = true;
      if (name == "silent") faults.silent_after_packet = 1;
      if (name == "noise") faults.noise_before = true;
      if (name == "no-confirm") faults.no_confirm = true;
    } else if (!command.empty()) {
      std::cerr << "unknown command: " << command << std::endl;
    }
  }
  return 0;
}
