// One report cycle of the report service (probe, update, read-back through n_http over libcurl) against
// the loopback directory service, run as the window runs it: the requests on the cycle's worker, the rows
// back through the window's queue. Beside the floor: three raw libcurl GETs of the same URLs on one
// kept-alive handle. Prints both and the ratio ours / floor.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/benchmark_usage.h"
#include "bench/time_ratio_reporter.h"
#include "directory_sim/directory_sim.h"
#include "platform/post_queue.h"
#include "wanreport/core/curl_requester.h"
#include "wanreport/core/n_http.h"
#include "wanreport/core/report_cycle.h"

namespace {

directory_sim::DirectorySim& Sim() {
  static directory_sim::DirectorySim* sim = [] {
    auto* s = new directory_sim::DirectorySim;
    if (!s->Start()) std::abort();
    s->AddAccount("8001", "secret");
    return s;
  }();
  return *sim;
}

class NoLog final : public wanreport::ReportLogSink {
 public:
  int rows = 0;
  void wf_addlog(const std::string&, int) override { ++rows; }
};

void BM_ReportCycle(benchmark::State& state) {
  wanreport::n_http client(std::make_unique<wanreport::CurlRequester>(), Sim().base_address());
  NoLog log;
  platform::PostQueue window;
  wanreport::ReportCycle cycle(client, log, platform::RealClock(), &window);
  wanreport::WendaroSettings settings;
  settings.softdog = "8001";
  settings.password = "secret";
  cycle.LoadSettings(settings);
  for (auto _ : state) {
    cycle.Run();
    while (cycle.running()) window.WaitAndRun(std::chrono::seconds(1));
  }
  if (log.rows != 2 * static_cast<int>(state.iterations())) state.SkipWithError("cycle did not succeed");
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

void BM_ThreeRawGets(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  const std::string base = Sim().base_address();
  const std::string urls[] = {base + "/GetIp.aspx", base + "/PostUpdate.aspx?dogid=8001&pass=secret",
                              base + "/GetIpfordogid.aspx?dogid=8001&pass=secret"};
  for (auto _ : state) {
    for (const std::string& url : urls) {
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("GET failed");
    }
  }
  curl_easy_cleanup(curl);
}

BENCHMARK(BM_ReportCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreeRawGets)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = bench::AnswerHelpOrVersion(
          argc, argv, "上报服务的一个上报周期，与同一连接上三个裸 libcurl GET 相比"))
    return *status;
  benchmark::Initialize(&argc, argv);
  bench::TimeRatioReporter reporter("BM_ReportCycle", "report cycle", "BM_ThreeRawGets", "three raw GETs");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
