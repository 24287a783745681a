// The gateway's service commands beside their floors, measured in the same run: prepay against the payment
// service stand-in beside two bare HTTP GETs of the same queries; the reply half of a 2000-line reservation
// list beside splitting its lines; a report page of 256 KiB with 200 placeholders and a 500-line reply beside
// scrambling and encoding the page alone; a second handheld's check while the payment service stalls, beside
// the payment call's time-out. Prints median milliseconds and the ratios.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_timing.h"
#include "bench/loopback_gateway.h"
#include "demo_data/demo_data.h"
#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/gateway_core.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/core/services/payment_query.h"
#include "handheld/handheld_client.h"
#include "payment_sim/payment_sim.h"
#include "platform/files.h"
#include "platform/http_get.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 21;

double MedianMs(const std::function<void()>& step) {
  return bench::MedianMs(step, kRuns);
}

// A zero floor prints ratio 0.00 instead of dividing by it. With ours at 3 ms and the floor at 2
// ms the line shows ratio 1.50 and difference 1.000.
void Report(const char* what, double ours, const char* floor_name, double floor) {
  std::printf("%-32s %8.3f ms   %-40s %8.3f ms   ratio %6.2f   difference %7.3f ms\n", what, ours, floor_name,
              floor, floor > 0 ? ours / floor : 0.0, ours - floor);
}

// `cmd` and `data` go in unescaped, so callers pass finished XML. The conversion covers the whole
// text, which makes the bytes agree with the encoding declared in the header.
std::string Request(const std::string& cmd, const std::string& data) {
  return shared::Utf8ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?><pivorad UID=\"PDA01\" cmd=\"" + cmd +
                           "\" seq=\"1\" dev=\"pda\"><data>" + data + "</data></pivorad>");
}

}  // namespace

int main() {
  testsupport::TempFolder temp("service_commands_load");
  const fs::path folder = temp.path();
  if (!demo_data::WriteDemoRestaurant(folder / "TXT")) return 1;
  gateway::TMobileMgr mobiles(gateway::TMobileMgr::DeviceListFile(folder, 0));
  gateway::MenuTables tables(folder / "TXT");
  gateway::DailyLog log(folder, false);
  gateway::NullGatewayEvents events;
  gateway::GatewayContext context;
  // The context keeps plain pointers to the objects above. They are declared before the client and
  // the core that use the context, so they are destroyed after them.
  context.program_folder = folder;
  context.exchange_folder = folder / "TXT";
  context.mobiles = &mobiles;
  context.devices = &mobiles;
  context.log = &log;
  context.events = &events;
  tables.Attach(context);
  payment_sim::PaymentSim sim;
  // The simulator has to be running before its base address is copied into the settings below.
  if (!sim.Start()) return 1;
  context.settings.payment_address = sim.base_address();
  context.settings.ali_shop_key = "key";
  gateway::TPDAClient client(context);

  // prepay: two GETs through the handler.
  const std::string prepay =
      Request("prepay", "<a/><b>0101</b><c>X1</c><pushid>p</pushid><addamt>98.5</addamt>");
  const double ours = MedianMs([&] {
    client.ProcessRequest(prepay);
    (void)client.ReplyText();
  });
  // The timed runs have left many requests in the simulator. Clearing them and running one more
  // prepay leaves just the queries of a single prepay to rebuild as URLs.
  sim.ClearRequests();
  client.ProcessRequest(prepay);
  std::vector<std::string> urls;
  for (const auto& record : sim.requests())
    urls.push_back(sim.base_address() + record.path + "?" + payment_sim::PaymentSim::QueryOf(record));
  const double raw = MedianMs([&] {
    for (const std::string& url : urls) platform::HttpGet(url);
  });
  Report("prepay (two calls)", ours, "two bare GETs of the same queries", raw);

  // A reservation list of 2000 lines, about 230 KB.
  std::vector<std::string> reply{"YDHZ"};
  for (int i = 0; i < 2000; ++i) {
    char number[16];
    // One letter, nine digits and the terminating zero take 11 of the 16 bytes.
    std::snprintf(number, sizeof number, "R%09d", i);
    reply.push_back(
        std::string(number) +
        shared::Utf8ToGbk("张三            13800000001 午餐    4  2026-12-17 12:00 0101 1 靠窗靠窗靠窗"
                          "                    "));
  }
  // The reply is kept as one block so that both timings start from the same bytes. The list timing
  // includes the split as well, so the printed difference is the cost of the handling around it.
  const std::string reply_bytes = platform::JoinLinesCrlf(reply);
  const std::string yudquery = Request("yudquery", "<param1>A</param1><param2>2026-12-17</param2>");
  // The request comes first, the lines set by hand take the place of a back office's answer, and
  // only then is the reply processed. Reading the reply text keeps its making inside the measured
  // time.
  const double list = MedianMs([&] {
    client.ProcessRequest(yudquery);
    client.SetReplyLines(platform::SplitLines(reply_bytes));
    client.ProcessBackOfficeReply();
    (void)client.ReplyText();
  });
  const double split = MedianMs([&] { (void)platform::SplitLines(reply_bytes); });
  Report("reservation list, 2000 lines", list, "splitting the reply into lines", split);
  // The limit is judged on the median and only printed; going over it does not change the exit
  // status.
  std::printf("%-32s %s (limit 10 ms)\n", "", list < 10 ? "within" : "OVER");

  // A report page: 256 KiB, 200 placeholders, 500 reply lines.
  std::string page;
  // Whole rows are added until the page has at least 262144 bytes, so it ends on a complete row.
  for (int i = 0; page.size() < (256u << 10); ++i) {
    page += "<tr><td>row " + std::to_string(i) + "</td><td>";
    // Rows 0 to 199 carry /STRING1/ to /STRING200/; the later rows have an empty cell and only add
    // size.
    if (i < 200) page += "/STRING" + std::to_string(i % 500 + 1) + "/";
    page += "</td></tr>\n";
  }
  // The page goes into the program folder under the same name that the htmcx request below gives
  // in its file element.
  platform::WriteFileAtomic(folder / "report.htm", page);
  std::vector<std::string> report{"CHAX"};
  for (int i = 0; i < 500; ++i) report.push_back("value " + std::to_string(i));
  const std::string htmcx = Request("htmcx", "<file>report.htm</file><b>1</b><c>2</c>");
  const double filled = MedianMs([&] {
    client.ProcessRequest(htmcx);
    client.SetReplyLines(report);
    client.ProcessBackOfficeReply();
    (void)client.ReplyText();
  });
  // This floor works on the page as written, with its placeholders still in place, and uses the
  // same key setting as the context.
  const double scramble =
      MedianMs([&] { (void)gateway::Base64Encode(client.ScrambleText(page, context.settings.htmcx_key)); });
  Report("report page 256 KiB", filled, "scramble + Base64 of the page alone", scramble);

  // A stalled payment service: the request lock is held for the call's time-out, then the check is served.
  setenv("WINMSG_DIR", (folder / "winmsg").c_str(), 1);
  platform::HttpLimits limits;
  // This value is also the 1000.0 printed as the floor at the end, so the two change together. It
  // must stay below the 3000 ms of the handhelds, or the waiting one could give up before the
  // stall is over.
  limits.total_timeout = std::chrono::milliseconds(1000);
  gateway::SetPaymentLimitsForTesting(limits);
  // Scripted only now, because the prepay timings above need a service that answers.
  sim.Script(payment_sim::kAliCode, {payment_sim::Never()});
  gateway::GatewayCore core(context, bench::LoopbackCoreOptions());
  core.Start();
  handheld::ClientOptions client_options;
  client_options.port = core.Port();
  client_options.timeout = std::chrono::milliseconds(3000);
  handheld::HandheldClient paying(client_options), waiting(client_options);
  // Both handhelds connect before the clock starts, so the measured wait holds no connection
  // set-up.
  paying.Connect();
  waiting.Connect();
  // Earlier prepay runs have already raised this counter, so the start of the new call is seen as
  // a change from this value, not as a nonzero count.
  const int calls = sim.CallsOf(payment_sim::kAliCode);
  auto payment = std::async(std::launch::async, [&] {
    return paying.Exchange("prepay", shared::Utf8ToGbk("<a/><b>0101</b><c>X1</c><addamt>1</addamt>"));
  });
  // The check may be sent only once the payment call has reached the simulator; sent earlier, it
  // could be served before the stall and measure nothing.
  while (sim.CallsOf(payment_sim::kAliCode) == calls)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The clock starts slightly after the payment call does, so the wait can come out a little under
  // the full time-out.
  const auto start = Clock::now();
  const bool served = waiting.Exchange("check").has_value();
  const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  (void)payment.get();
  // A check without an answer is still reported with the time it waited, but its label says LOST.
  Report(served ? "check during a stalled payment" : "check during a stalled payment (LOST)", waited,
         "the payment call's time-out", 1000.0);
  sim.Stop();
  return 0;
}
