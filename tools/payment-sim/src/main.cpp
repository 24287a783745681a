// payment-sim [PORT]: the payment web service on 127.0.0.1 with its default answers, logging each request,
// until interrupted.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "payment_sim/payment_sim.h"
#include "shared/command_line.h"

namespace {

// Written by the signal handlers and read by main's loop. A handler may do little more than set a
// flag of this type, so the shutdown itself stays in main.
volatile std::sig_atomic_t stop = 0;

const shared::ProgramUsage kUsage{
    .name = "payment-sim",
    .description =
        "模拟支付 Web 服务（测试设备）：只在 127.0.0.1 上监听，给出四个支付路径的默认应答，到中断为止",
    .arguments = {{"[端口]", "监听的端口（0 或不给：任一空闲端口）"}},
    .notes = {},
};

// from_chars must use up the whole text, so "80x" fails although it starts with a number; an empty
// text or an overflow shows in `ec`. `port` may have changed even when the result is false.
bool ParsePort(std::string_view text, int& port) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  int port = 0;
  if (argc > 2 || (argc == 2 && !ParsePort(argv[1], port))) {
    std::fputs(shared::HelpText(kUsage).c_str(), stderr);
    return shared::kBadCommandLine;
  }
  payment_sim::PaymentSim sim;
  // Set before Start, so that the first request is logged too. The flush shows each line at once
  // when stdout is a pipe.
  sim.SetLog([](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (!sim.Start(port)) {
    std::fprintf(stderr, "payment-sim: cannot listen\n");
    return 1;
  }
  std::printf("payment-sim listening on %s\n", sim.base_address().c_str());
  std::fflush(stdout);
  std::signal(SIGINT, [](int) { stop = 1; });
  std::signal(SIGTERM, [](int) { stop = 1; });
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sim.Stop();
  return 0;
}
