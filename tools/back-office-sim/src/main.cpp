// back-office-sim: plays the back office for one device program. See tools/README.md.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "back_office_sim/back_office_sim.h"
#include "shared/command_line.h"
#include "shared/gbk.h"

namespace {

namespace fs = std::filesystem;
using back_office_sim::BackOfficeSim;

const shared::ProgramUsage kUsage{
    .name = "back-office-sim",
    .description = "模拟后台程序（测试设备）：应答一个设备程序的请求文件和窗口消息",
    .arguments =
        {
            {"[--program-folder 目录]",
             "设备程序的程序目录，交换目录是其下的 TXT（默认：DEVICE 所在目录，否则当前目录）"},
            {"[--data 目录]", "表文件目录：启动时和每次 BO_DOWNLOAD_DATA 时复制到交换目录"},
            {"[--rules 文件|目录]...", "应答规则文件，或按名称顺序读入其中 *.rules 的目录；可给多次"},
            {"[--log 文件]", "日志另外追加到此文件（日志总写到标准输出）"},
            {"[--handle N]", "用这个窗口句柄，而不是任一空闲的"},
            {"[--exit-with-device]", "设备程序结束时随之结束，退出码是它的"},
            {"[--timeout 秒]", "过这么多秒后结束，退出码 124"},
            {"[-- DEVICE [参数...]]", "在程序目录启动设备程序（不经 shell），第一个参数是模拟器的窗口句柄"},
        },
    .notes = {"标准输入的命令：dx 发送者 目标 文本 | show | closing | quit"},
};

// This is the type a signal handler may portably write; Serve polls it.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}

// The defaults carry meaning: handle 0 lets the simulator take any free one, timeout 0 means no
// limit, and an empty device starts no program.
struct CommandLine {
  fs::path program_folder;
  fs::path data_folder;
  std::vector<fs::path> rules;
  fs::path log_file;
  platform::Hwnd handle = 0;
  bool exit_with_device = false;
  int timeout_seconds = 0;
  fs::path device;
  std::vector<std::string> device_args;
};

// Returns false on the first bad option. Everything after "--" belongs to the device program and
// is not parsed, so its arguments may look like options of this one.
bool ParseCommandLine(int argc, char** argv, CommandLine& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--") {
      if (!has_value) return false;
      out.device = argv[++i];
      out.device_args.assign(argv + i + 1, argv + argc);
      return true;
    }
    // Tested before has_value because it takes no value and may be the last argument.
    if (arg == "--exit-with-device") {
      out.exit_with_device = true;
    } else if (!has_value) {
      return false;
    } else if (arg == "--program-folder") {
      out.program_folder = argv[++i];
    } else if (arg == "--data") {
      out.data_folder = argv[++i];
    } else if (arg == "--rules") {
      out.rules.emplace_back(argv[++i]);
    } else if (arg == "--log") {
      out.log_file = argv[++i];
    } else if (arg == "--handle") {
      out.handle = platform::ParseHandle(argv[++i]).value_or(0);
      if (out.handle == 0) return false;
    } else if (arg == "--timeout") {
      // Text that is not a number gives 0 and is refused together with zero and negative values.
      out.timeout_seconds = std::atoi(argv[++i]);
      if (out.timeout_seconds <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// One command line from standard input; false for "quit".
bool RunCommand(BackOfficeSim& sim, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "quit") return false;
  if (verb == "show") {
    sim.SendShow();
  } else if (verb == "closing") {
    sim.SendClosing();
  } else if (verb == "dx") {
    shared::ShortMessage message;
    in >> message.sender >> message.target;
    // The text is the rest of the line, inner blanks included: "dx 001 7 come here" gives sender
    // 001, target 7 and text "come here".
    std::getline(in >> std::ws, message.text);
    message.text = shared::Utf8ToGbk(message.text);
    sim.SendShortMessage(message);
  } else if (!verb.empty()) {
    std::cerr << "unknown command: " << verb << "\n" << kUsage.notes.front() << "\n";
  }
  return true;
}

// End of input also counts as readable, which lets the caller's getline fail and notice it. A
// signal interrupts poll, giving false, so the stop flag is seen soon.
bool StdinReadable(int timeout_ms) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return poll(&fd, 1, timeout_ms) > 0;
}

// Each turn waits about 100 ms at most for input, so a signal, the end of the device program and
// the deadline are noticed without a thread of their own.
int Serve(BackOfficeSim& sim, const CommandLine& cl) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(cl.timeout_seconds);
  bool stdin_open = true;
  while (!g_stop) {
    if (cl.exit_with_device) {
      if (const auto code = sim.WaitDevice(std::chrono::milliseconds(0))) return *code;
    }
    // Without a limit the deadline is already past on the first turn, hence the test for a
    // positive timeout.
    if (cl.timeout_seconds > 0 && std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "back-office-sim: time-out\n";
      return 124;
    }
    if (stdin_open && StdinReadable(100)) {
      std::string line;
      if (!std::getline(std::cin, line)) {
        // The end of input does not end the simulator. From then on the loop sleeps instead of
        // polling, as poll would return at once every time.
        stdin_open = false;
      } else if (!RunCommand(sim, line)) {
        return 0;
      }
    } else if (!stdin_open) {
      usleep(100 * 1000);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  CommandLine cl;
  if (!ParseCommandLine(argc, argv, cl)) {
    std::cerr << shared::HelpText(kUsage);
    return shared::kBadCommandLine;
  }
  if (cl.program_folder.empty()) {
    // The path is made absolute first, since a bare program name has an empty parent path.
    cl.program_folder = cl.device.empty() ? fs::current_path() : fs::absolute(cl.device).parent_path();
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  // Declared outside the try block so that it outlives the simulator, whose log callback holds a
  // reference to it.
  std::ofstream log_file;
  if (!cl.log_file.empty()) log_file.open(cl.log_file, std::ios::app);
  back_office_sim::SimOptions options;
  options.program_folder = cl.program_folder;
  options.data_folder = cl.data_folder;
  options.handle = cl.handle;
  options.log = [&log_file](const std::string& line) {
    std::cout << line << std::endl;
    if (log_file) log_file << line << "\n" << std::flush;
  };
  try {
    // The constructor throws if the requested handle is taken; the handler below turns that into
    // exit code 1. Rules are loaded before Start so that the first request already meets them.
    BackOfficeSim sim(options);
    for (const fs::path& rules : cl.rules) {
      if (const auto error = sim.LoadRules(rules)) {
        std::cerr << "back-office-sim: " << *error << "\n";
        return 2;
      }
    }
    sim.Start();
    std::string error;
    // The program starts in the program folder, where a relative path would point elsewhere.
    if (!cl.device.empty() && !sim.StartDevice(fs::absolute(cl.device), cl.device_args, &error)) {
      std::cerr << "back-office-sim: " << error << "\n";
      return 1;
    }
    return Serve(sim, cl);
  } catch (const std::exception& e) {
    std::cerr << "back-office-sim: " << e.what() << "\n";
    return 1;
  }
}
