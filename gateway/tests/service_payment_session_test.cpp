// Tablet payments over loopback: the gateway's connection server and the payment service stand-in. A stalled
// service holds the request lock no longer than the call's time-out, and no merchant key reaches the log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "demo_data/demo_data.h"
#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/gateway_core.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/core/request_path/xml_doc.h"
#include "gateway/core/services/payment_query.h"
#include "handheld/handheld_client.h"
#include "payment_sim/payment_sim.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every payment call in these tests gets this as its total limit, and the stalled-service test
// derives its upper bound from it.
constexpr auto kCallTimeout = 600ms;
constexpr const char* kKey = "SECRET-merchant-key";

class PaymentSession : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.MessagesIn(folder_);
    ASSERT_TRUE(demo_data::WriteDemoRestaurant(folder_ / "TXT"));
    ASSERT_TRUE(sim_.Start());
    platform::HttpLimits limits;
    limits.total_timeout = kCallTimeout;
    SetPaymentLimitsForTesting(limits);

    mobiles_ = std::make_unique<TMobileMgr>(TMobileMgr::DeviceListFile(folder_, 0));
    mobiles_->Load();
    tables_ = std::make_unique<MenuTables>(folder_ / "TXT");
    log_ = std::make_unique<DailyLog>(folder_, false);
    context_.program_folder = folder_;
    context_.exchange_folder = folder_ / "TXT";
    context_.mobiles = mobiles_.get();
    context_.devices = mobiles_.get();
    context_.log = log_.get();
    context_.events = &events_;
    context_.settings.payment_address = sim_.base_address();
    // Both shops share one key, so a single search of the log covers the Ali and the WX calls.
    context_.settings.ali_shop_key = kKey;
    context_.settings.wx_shop_key = kKey;
    tables_->Attach(context_);
    GatewayCoreOptions options;
    options.listen_address = "127.0.0.1";
    // Port 0 lets the system pick a free port; Client() asks the started core which one it got.
    options.port = 0;
    options.run_timer = false;
    core_ = std::make_unique<GatewayCore>(context_, options);
    core_->Start();
  }
  // Also runs when an ASSERT ends SetUp early, when core_ may still be empty. The payment limits
  // live outside the fixture, so they are put back here to keep the 600 ms limit out of later
  // tests.
  void TearDown() override {
    sim_.Stop();
    core_.reset();
    SetPaymentLimitsForTesting({});
  }

  std::unique_ptr<handheld::HandheldClient> Client(std::chrono::milliseconds timeout = 5000ms) {
    handheld::ClientOptions options;
    options.port = core_->Port();
    options.timeout = timeout;
    auto client = std::make_unique<handheld::HandheldClient>(options);
    client->Connect();
    return client;
  }
  // Joins all files of the log folder, in no fixed order, so use it to look for text and not to
  // check sequence. An unreadable file adds nothing; a missing folder throws.
  std::string DailyLogText() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder_ / "log"))
      text += platform::ReadWholeFile(entry.path()).value_or("");
    return shared::GbkToUtf8(text);
  }

  testsupport::TempFolder temp_{"gw_payment_session"};
  testsupport::ScopedEnv env_;
  const fs::path folder_ = temp_.path();
  payment_sim::PaymentSim sim_;
  std::unique_ptr<TMobileMgr> mobiles_;
  std::unique_ptr<MenuTables> tables_;
  std::unique_ptr<DailyLog> log_;
  NullGatewayEvents events_;
  GatewayContext context_;
  // Declared last and so destroyed first, while the context and the objects it points to still
  // exist.
  std::unique_ptr<GatewayCore> core_;
};

TEST_F(PaymentSession, PrepayOverTheWire) {
  auto client = Client();
  const auto reply = client->Exchange("prepay", "<a/><b>0101</b><c>X1</c><addamt>12</addamt>");
  ASSERT_TRUE(reply);
  XmlDoc doc;
  doc.Parse(*reply);
  EXPECT_EQ(NamedChildText(doc.Root().child("data"), "AliGoodID"), "ALI0001");
  EXPECT_EQ(NamedChildText(doc.Root().child("data"), "WXGoodID"), "WX0001");
  EXPECT_EQ(sim_.CallsOf(payment_sim::kAliCode), 1);
  EXPECT_EQ(DailyLogText().find(kKey), std::string::npos);
}

TEST_F(PaymentSession, AStalledServiceHoldsOtherHandheldsOnlyUntilTheTimeOut) {
  sim_.Script(payment_sim::kAliCode, {payment_sim::Never()});
  // 1200 ms outlasts the 600 ms call limit, so a reply sent when the call gives up would still
  // arrive here and fail the test.
  auto paying = Client(1200ms);
  auto waiting = Client();
  auto payment = std::async(std::launch::async, [&] {
    return paying->Exchange("prepay", "<a/><b>0101</b><c>X1</c><addamt>12</addamt>");
  });
  // The stalled call holds the request lock; the second handheld's check waits for it, then is served.
  while (sim_.CallsOf(payment_sim::kAliCode) == 0) std::this_thread::sleep_for(5ms);
  // Timing starts once the service has seen the payment call; a check sent earlier could be served
  // before the stall and prove nothing.
  const auto start = std::chrono::steady_clock::now();
  const auto check = waiting->Exchange("check", "");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(check.has_value());
  // The bound is 2.6 s, well under the waiting client's own 5 s, so a lock held for 3 s fails here
  // even though the check is answered.
  EXPECT_LT(waited, kCallTimeout + 2s);
  EXPECT_FALSE(payment.get().has_value());  // no answer to the failed payment
  const std::string log = DailyLogText();
  // Finding the call's path proves the failure was logged, which gives the two searches for absent
  // text below their meaning.
  EXPECT_NE(log.find("/ipadpay/getaliewm.do"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(log.find("shopkey"), std::string::npos);
}

}  // namespace
}  // namespace gateway
