// Payments by QR code against the payment service stand-in on loopback: the exact queries, the answers,
// and the failures that end a request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "gateway/core/services/payment_query.h"
#include "gateway/core/services/service_text.h"
#include "gateway/tests/order_fixture.h"
#include "payment_sim/payment_sim.h"
#include "testsupport/local_time_at.h"

namespace gateway::testing {
namespace {

using payment_sim::Json;
using payment_sim::PaymentSim;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets its own service on loopback, started in SetUp and stopped in TearDown. Ask runs
// one request against it, Data and LogText read the outcome, and Query reads what the service
// received.
class PaymentTest : public OrderFixture {
 protected:
  // The order matters: the base fixture goes first, and the service must be running before its
  // base address is read into the settings.
  void SetUp() override {
    OrderFixture::SetUp();
    ASSERT_TRUE(sim_.Start());
    GatewaySettings& s = context_.settings;
    s.payment_address = sim_.base_address();
    s.ali_shop_id = "2088";
    // The key mixes characters that form encoding treats differently. The space is sent as +, ~
    // and / become %7E and %2F, and !$'()*@ go out unchanged.
    s.ali_shop_key = "k y!$'()*@~/";
    s.wx_shop_id = "1900";
    s.wx_shop_key = "wxkey";
    s.wx_app_id = "wxapp";
    s.local_shopid = "S1";
    // The quotes in the title show up in the tests as escaped quotes inside goodinfo.
    s.order_title = G("晚餐\"A\"");
    FixLocalTime();
    platform::HttpLimits limits;
    // A limit this short lets the stalled-service test finish quickly. It is set outside the
    // fixture's own members, so TearDown has to put a default value back for the tests that
    // follow.
    limits.total_timeout = std::chrono::milliseconds(300);
    SetPaymentLimitsForTesting(limits);
  }
  void TearDown() override {
    SetPaymentLimitsForTesting({});
    sim_.Stop();
    OrderFixture::TearDown();
  }
  // Requests are indexed in order of arrival. at() makes a missing request throw instead of
  // reading past the end.
  std::string Query(int index) const { return PaymentSim::QueryOf(sim_.requests().at(index)); }

  PaymentSim sim_;
};

TEST_F(PaymentTest, PrepayAsksBothServicesWithTheExactQueries) {
  ASSERT_TRUE(Ask("prepay", "<a/><b>A01</b><c>X9</c><pushid>p 1</pushid><addamt>88.5</addamt>"));
  ASSERT_EQ(sim_.requests().size(), 2u);
  // The price comes from addamt and appears twice, in price and in desc. The expiry window opens
  // at the fixed local time and lasts 2 h 24 min, a tenth of a day: 10:20:31 to 12:44:31.
  const std::string goodinfo =
      "{\"id\":\"S1\", \"name\": \"晚餐\\\"A\\\"\", \"price\": \"88.5\", \"expiry_date\": \"2026-12-17 "
      "10:20:31|2026-12-17 12:44:31\", \"desc\": \"您一共消费了88.5元\",}";
  const std::string ali = Query(0);
  // The query is split at goodinfo. The part before it is compared undecoded, which pins the order
  // of the parameters and their exact encoding. For a table in the room list, deskname carries the
  // name instead of the code A01.
  EXPECT_EQ(
      ali.substr(0, ali.find("&goodinfo=")),
      "pushid=p+1&shopid=2088&shopkey=k+y!$'()*@%7E%2F&deskname=%E5%A4%A7%E5%8E%85%E4%B8%80&xiaofid=X9");
  EXPECT_EQ(PaymentSim::Decoded(ali, "goodinfo"), goodinfo);
  const std::string wx = Query(1);
  EXPECT_EQ(
      wx.substr(0, wx.find("&goodinfo=")),
      "pushid=p+1&appid=wxapp&shopid=1900&shopkey=wxkey&deskname=%E5%A4%A7%E5%8E%85%E4%B8%80&xiaofid=X9");
  EXPECT_EQ(PaymentSim::Decoded(wx, "goodinfo"), goodinfo);
  // Request 0 goes to the Ali path and request 1 to the WeiXin path, which is what lets Query(0)
  // and Query(1) be told apart.
  EXPECT_EQ(sim_.requests()[0].path, payment_sim::kAliCode);
  EXPECT_EQ(sim_.requests()[1].path, payment_sim::kWxCode);
  EXPECT_THAT(sim_.requests()[0].headers,
              ::testing::Contains(std::pair<std::string, std::string>(
                  "Content-Type", "application/x-www-form-urlencoded;charset=utf-8")));
  XmlNode data = Data();
  EXPECT_EQ(Text(data.child("AliGoodID")), "ALI0001");
  EXPECT_EQ(Text(data.child("AliURL")), "https://pay.example/ali/ALI0001");
  EXPECT_EQ(Text(data.child("WXGoodID")), "WX0001");
  EXPECT_EQ(LogText(), "请求在线支付,A01");
}

TEST_F(PaymentTest, PrepayWithoutCodesAndWithANumericId) {
  // A reply that is not a JSON object yields no fields, so the Ali element is left out altogether.
  // The WeiXin call still takes place, and its numeric id arrives as the text 12345.
  sim_.Script(payment_sim::kAliCode, {Json("[]")});
  sim_.Script(payment_sim::kWxCode, {Json(R"({"GoodID":12345,"URL":"u"})")});
  // A table code missing from the room list is sent (encoded) as it stands.
  ASSERT_TRUE(Ask("prepay", "<a/><b>Z 9</b><c>X9</c><addamt>1</addamt>"));
  EXPECT_THAT(Query(0), HasSubstr("&deskname=Z+9&"));
  XmlNode data = Data();
  EXPECT_FALSE(data.child("AliGoodID"));
  EXPECT_EQ(Text(data.child("WXGoodID")), "12345");
}

TEST_F(PaymentTest, CheckpayStatusesAndAChineseBuyer) {
  // An empty ali_res or wx_res means that nothing is scripted for that service, in step with the
  // good ids named in data. The cases fix an asymmetry: a waiting Ali payment gives status 0, a
  // waiting WeiXin payment alone gives an empty status. With both ids present, a WeiXin success
  // wins over a waiting Ali.
  struct Case {
    std::string data, ali_res, wx_res;
    std::string status, mode, buyer;
  } cases[] = {
      {"<wxgoodid>W</wxgoodid>", "", R"({"res":"wait"})", "", "", ""},
      {"<aligoodid>A</aligoodid>", R"({"res":"wait"})", "", "0", "", ""},
      {"<aligoodid>A</aligoodid><wxgoodid>W</wxgoodid>", R"({"res":"wait"})",
       R"({"res":"success","wxbuyer":"李四","wxorderid":"42"})", "1", "WeiXin", "李四"},
      {"<aligoodid>A</aligoodid>", R"({"res":"success","alibuyer":"张三","aliorderid":"7"})", "", "1",
       "AliPay", "张三"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    if (!c.ali_res.empty()) sim_.Script(payment_sim::kAliFinish, {Json(c.ali_res)});
    if (!c.wx_res.empty()) sim_.Script(payment_sim::kWxFinish, {Json(c.wx_res)});
    ASSERT_TRUE(Ask("checkpay", "<a/><b>A01</b>" + c.data));
    XmlNode data = Data();
    EXPECT_EQ(Text(data.child("status")), c.status);
    EXPECT_EQ(Text(data.child("PayMode")), c.mode);
    EXPECT_EQ(Text(data.child("buyer")), c.buyer);
    EXPECT_TRUE(data.child("oid"));
  }
  // Read after the loop, so this is the log of the last case, the Ali success with its buyer.
  EXPECT_EQ(LogText(), "等待支付完成,A01->已完成->支付宝张三");
}

TEST_F(PaymentTest, HttpFailuresEndTheRequestWithThePathOnly) {
  sim_.Script(payment_sim::kAliCode, {Json("{}", 500)});
  // The exception is caught by hand because its text matters: it may name the path but must not
  // carry the query, which holds the shop key.
  try {
    Ask("prepay", "<a/><b>A01</b><c>X9</c><addamt>1</addamt>");
    FAIL() << "no failure";
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    EXPECT_THAT(what, HasSubstr("/ipadpay/getaliewm.do"));
    EXPECT_THAT(what, Not(HasSubstr("shopkey")));
    EXPECT_THAT(what, Not(HasSubstr("k+y")));
  }
  // The Ali call comes first, so its status 500 ends the request before WeiXin is asked.
  EXPECT_EQ(sim_.CallsOf(payment_sim::kWxCode), 0);

  // A stalled service ends the call at the time-out.
  sim_.Script(payment_sim::kAliFinish, {payment_sim::Never()});
  // Three seconds leave ample slack over the 300 ms limit from SetUp, yet would still expose a
  // call that waits for the stalled service.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Ask("checkpay", "<a/><b>A01</b><aligoodid>A</aligoodid>"), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(PaymentTextTest, FormEncodingJsonEscapingAndReplies) {
  // A literal percent sign is itself encoded as %25, so encoded text can be decoded without
  // ambiguity.
  EXPECT_EQ(FormEncode("AZaz09!$'()*-.@_ ~/+&=%"), "AZaz09!$'()*-.@_+%7E%2F%2B%26%3D%25");
  EXPECT_EQ(JsonEscape("a\"b\\c\nd"), "a\\\"b\\\\c\\u000ad");
  // A GBK character whose second byte is 0x5C stays whole: escaping works on the UTF-8 text.
  const std::string info = GoodInfo("", shared::Utf8ToGbk("表"), "1", testsupport::LocalTimeAt(2026, 1, 1));
  EXPECT_THAT(info, HasSubstr("\"name\": \"表\""));
  // Text that does not parse and JSON that is not an object both give an empty reply, not an
  // exception.
  EXPECT_TRUE(ParsePaymentReply("not json").empty());
  EXPECT_TRUE(ParsePaymentReply("[1,2]").empty());
  // Reply values are held as text: the number 3.5 becomes "3.5", and strings are converted from
  // UTF-8 to GBK.
  const PaymentReply reply = ParsePaymentReply(R"({"res":"success","n":3.5,"buyer":"王五"})");
  EXPECT_EQ(reply.at("n"), "3.5");
  EXPECT_EQ(reply.at("buyer"), shared::Utf8ToGbk("王五"));
}

}  // namespace
}  // namespace gateway::testing
