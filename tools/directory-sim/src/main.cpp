// directory-sim: the directory web service on loopback, for trying the report service by hand.
//
//   directory-sim [--port N] [--account DOGID:PASS]... [--script FILE] [--log FILE]
//
// Prints "listening on http://127.0.0.1:PORT", then one log block per request (request line, headers,
// answer). Ends on SIGINT or SIGTERM. A script file holds one answer a line, "PATH STATUS [OPTION]...":
// hang=MS (wait before answering), drop (close the connection mid-answer), size=N (a body of N bytes
// "x"), body=TEXT (the rest of the line; \s blank, \r, \n, \t, \\; UTF-8, sent as GBK). Lines of one path
// answer its calls in order, the last one staying. Blank lines and lines starting with # are comments.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "directory_sim/directory_sim.h"
#include "platform/text_escapes.h"
#include "shared/command_line.h"
#include "shared/gbk.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = "directory-sim",
    .description = "模拟目录 Web 服务（测试设备）：只在 127.0.0.1 上监听，到 SIGINT 或 SIGTERM 为止",
    .arguments =
        {
            {"[--port N]", "监听的端口（0 或不给：任一空闲端口）"},
            {"[--account 狗号:密码]...", "已知的账户；可给多次"},
            {"[--script 文件]", "脚本：每行一个应答 \"路径 状态 [hang=毫秒] [drop] [size=N] [body=文本]\""},
            {"[--log 文件]", "日志另外追加到此文件"},
        },
    .notes = {},
};

bool ReadScript(const std::string& file, directory_sim::DirectorySim& sim) {
  std::ifstream in(file);
  if (!in) return false;
  std::map<std::string, std::vector<directory_sim::Answer>> scripts;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string path;
    directory_sim::Answer answer;
    if (!(words >> path >> answer.status)) {
      std::cerr << "bad script line: " << line << "\n";
      return false;
    }
    std::string word;
    while (words >> word) {
      if (word.rfind("hang=", 0) == 0) {
        answer.delay = std::chrono::milliseconds(std::stol(word.substr(5)));
      } else if (word == "drop") {
        answer.drop = true;
      } else if (word.rfind("size=", 0) == 0) {
        answer.body.assign(std::stoul(word.substr(5)), 'x');
      } else if (word.rfind("body=", 0) == 0) {
        const auto at = line.find("body=");
        answer.body = shared::Utf8ToGbk(platform::UnescapeText(line.substr(at + 5)));
        break;
      } else {
        std::cerr << "bad script option: " << word << "\n";
        return false;
      }
    }
    scripts[path].push_back(answer);
  }
  for (auto& [path, answers] : scripts) sim.Script(path, std::move(answers));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  int port = 0;
  std::string log_file;
  directory_sim::DirectorySim sim;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--account" && has_value) {
      const std::string account = argv[++i];
      const auto colon = account.find(':');
      if (colon == std::string::npos) {
        std::cerr << "--account takes DOGID:PASS\n";
        return shared::kBadCommandLine;
      }
      sim.AddAccount(shared::Utf8ToGbk(account.substr(0, colon)),
                     shared::Utf8ToGbk(account.substr(colon + 1)));
    } else if (arg == "--script" && has_value) {
      if (!ReadScript(argv[++i], sim)) {
        std::cerr << "cannot read the script " << argv[i] << "\n";
        return shared::kBadCommandLine;
      }
    } else if (arg == "--log" && has_value) {
      log_file = argv[++i];
    } else {
      std::cerr << shared::HelpText(kUsage);
      return shared::kBadCommandLine;
    }
  }
  std::ofstream log_out;
  if (!log_file.empty()) log_out.open(log_file, std::ios::app);
  sim.SetLog([&log_out](const std::string& line) {
    const std::string text = shared::GbkToUtf8(line);
    std::cout << text << std::endl;
    if (log_out) log_out << text << std::endl;
  });

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask
  if (!sim.Start(port)) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "listening on " << sim.base_address() << std::endl;
  int signal = 0;
  sigwait(&signals, &signal);
  sim.Stop();
  return 0;
}
