// payment-sim [PORT]: the payment web service on 127.0.0.1 with its default answers, logging each request,
// until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "payment_sim/payment_sim.h"
#include "shared/command_line.h"

namespace {

volatile std::sig_atomic_t stop = 0;

const shared::ProgramUsage kUsage{
    .name = "payment-sim",
    .description =
        "模拟支付 Web 服务（测试设备）：只在 127.0.0.1 上监听，给出四个支付路径的默认应答，到中断为止",
    .arguments = {{"[端口]", "监听的端口（0 或不给：任一空闲端口）"}},
    .notes = {},
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  payment_sim::PaymentSim sim;
  sim.SetLog([](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (!sim.Start(argc > 1 ? std::atoi(argv[1]) : 0)) {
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
