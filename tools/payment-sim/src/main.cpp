// payment-sim [PORT]: the payment web service on 127.0.0.1 with its default answers, logging each request,
// until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "payment_sim/payment_sim.h"

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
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
