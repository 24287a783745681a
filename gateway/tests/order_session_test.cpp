// A whole handheld session over loopback: the gateway's connection server and exchange with the simulated
// back office answering from the rules files kept for the demo (check, login, menu, open a table, order,
// the table's bill).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "back_office_sim/back_office_sim.h"
#include "demo_data/demo_data.h"
#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/program/device_uid.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/gateway_core.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/core/request_path/xml_doc.h"
#include "gateway/tests/gateway_fixture.h"
#include "handheld/handheld_client.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends handheld requests over loopback through a running gateway core to a simulated back office,
// then checks both ends: the reply that comes back and the request lines the simulator read. SetUp
// writes the demo tables, the device row and the reply rules around one temporary folder that
// gateway and simulator share. StartGateway, called first in each test, brings the parts up;
// Exchange then sends one command and keeps its parsed reply, and LastRequest shows what reached
// the back office.
constexpr const char* kUid = "PDA00001";

class OrderSession : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.MessagesIn(folder_);
    platform::SetProgramFolderForTesting(folder_);
    std::string error;
    ASSERT_TRUE(demo_data::WriteDemoRestaurant(folder_ / "TXT", &error)) << error;
    WriteDeviceList();
    // One fixed MAC address answers for each IP address, so the result does not depend on the
    // machine's network; TearDown removes the stub.
    SetMacLookupForTesting([](const std::string&) { return MacAddress{0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}; });

    sim_ = std::make_unique<back_office_sim::BackOfficeSim>(back_office_sim::SimOptions{folder_, {}, 0, {}});
    const auto rules_error = sim_->LoadRules(ORDER_RULES_DIR);
    ASSERT_FALSE(rules_error) << *rules_error;
    back_office_sim::ReplyRule login;
    login.status = "1";  // operator accepted
    sim_->AddRule("DL", login);
  }

  // Users go before what they use: the client is connected to the core, and the core was given the
  // simulator's handle. Resetting a null pointer does nothing, so this also works when SetUp
  // stopped early.
  void TearDown() override {
    client_.reset();
    core_.reset();
    sim_.reset();
    SetMacLookupForTesting(nullptr);
  }

  void WriteDeviceList() {
    // Needs the namespace in front, because the member of the same name hides the helper.
    testing::WriteDeviceList(TMobileMgr::DeviceListFile(folder_, 0),
                             testing::DeviceRow(kUid, "DEMO01,0101,w1,pw"));
  }

  void StartGateway() {
    gateway_.Open(folder_);
    gateway_.mobiles->AddLocalAddress("127.0.0.1");
    sim_->Start();
    GatewayCoreOptions options;
    options.listen_address = "127.0.0.1";
    // Port 0 lets the system pick a free port; the client asks the core for the real one after
    // Start.
    options.port = 0;
    options.back_office = sim_->handle();
    options.run_timer = false;
    core_ = std::make_unique<GatewayCore>(context_, options);
    core_->Start();
    // The client connects only after the simulator has seen the gateway's hello, so the first
    // request finds a back office there.
    ASSERT_NE(sim_->WaitHello(5s), 0u);
    handheld::ClientOptions client;
    client.port = core_->Port();
    client.uid = kUid;
    client_ = std::make_unique<handheld::HandheldClient>(client);
    client_->Connect();
  }

  // One request and its reply's data element; fails the test on an error reply.
  XmlNode Exchange(std::string_view command, const std::string& utf8_data) {
    const auto reply = client_->Exchange(command, Gbk(utf8_data));
    EXPECT_TRUE(reply.has_value()) << command;
    // The document lives in the fixture because the returned node points into it. The next
    // Exchange replaces it, so nodes of an earlier reply must not be used after that.
    reply_ = std::make_unique<XmlDoc>();
    // With no reply, an empty data element stands in, so the test goes on to report failed checks
    // instead of reading an empty optional.
    reply_->Parse(reply.value_or("<pivorad><data/></pivorad>"));
    XmlNode data = reply_->Root().child("data");
    EXPECT_NE(std::string(data.first_child().text().get()), "errorflag")
        << command << ": " << shared::GbkToUtf8(NamedChildText(data, "describe"));
    return data;
  }
  // The request file the back office last read.
  std::vector<std::string> LastRequest() {
    const auto request = sim_->WaitRequest(1, 5s);
    EXPECT_TRUE(request.has_value());
    // On a timeout the list is empty, and the callers' at() then throws instead of reading past
    // the end.
    return request ? request->lines : std::vector<std::string>{};
  }
  static std::string U(std::string_view gbk) { return shared::GbkToUtf8(gbk); }

  testsupport::TempFolder temp_{"gw_order_session"};
  testsupport::ScopedEnv env_;
  const fs::path folder_ = temp_.path();
  std::unique_ptr<back_office_sim::BackOfficeSim> sim_;
  testing::GatewayTestContext gateway_;
  GatewayContext& context_ = gateway_.context;
  std::unique_ptr<GatewayCore> core_;
  std::unique_ptr<handheld::HandheldClient> client_;
  std::unique_ptr<XmlDoc> reply_;
};

TEST_F(OrderSession, CheckLoginMenuOpenOrderAndBill) {
  StartGateway();

  XmlNode data = Exchange("check", "");
  EXPECT_TRUE(data.child("time"));

  data = Exchange("login", "<user>w1</user><pass>123</pass><openuid>app1</openuid><deskid>0101</deskid>");
  EXPECT_EQ(NamedChildText(data, "code"), "0");
  EXPECT_EQ(LastRequest().at(0), "DL   DEMO01");

  data = Exchange("query", "<table param1=\"\">caip</table>");
  bool found = false;
  for (XmlNode row : data.children("row"))
    found = found || std::string(row.attribute("f1").value()) == "02001";
  EXPECT_TRUE(found);

  data = Exchange("opendesk", "<n/><t><d>0101</d><g>4</g><w>w1</w></t><male>2</male><female>2</female>");
  EXPECT_EQ(NamedChildText(data, "consumeid"), "0101");
  // Fixed columns: table 5 wide, guests 3, waiter 6, device uid 10, men 3, women 3, each value
  // padded with spaces on the right.
  EXPECT_EQ(LastRequest().at(1), "0101 4  w1    PDA00001  2  2  ");

  data = Exchange("adddish",
                  "<desk>0101</desk><n/><waiter>w1</waiter><n/><list>"
                  "<dish uid=\"1\" gds=\"02001\" qty=\"1\" danw=\"份\" price=\"-1\"/></list>");
  EXPECT_EQ(U(NamedChildText(data, "msg")), "下单成功");
  const auto order = LastRequest();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "DC   DEMO01");
  // The table number fills 8 columns and the dish code 6, which makes the 14 compared here.
  EXPECT_EQ(order[2].substr(0, 14), "0101    02001 ");
  EXPECT_EQ(order[2].substr(46, 9), "42       ");  // the catalogue's price

  data = Exchange("deskdetail", "<deskid>0101</deskid>");
  EXPECT_EQ(std::string(data.child("desk").attribute("rens").value()), "4");
  XmlNode row = data.child("row");
  EXPECT_EQ(std::string(row.attribute("gds").value()), "02001");
  EXPECT_EQ(std::string(row.attribute("prc").value()), "42.00");
  EXPECT_EQ(std::string(row.next_sibling("row").attribute("gds").value()), "05001");
  EXPECT_EQ(NamedChildText(data, "dishid"), "2");
  EXPECT_EQ(U(NamedChildText(data, "memo")), "少辣");
  EXPECT_EQ(LastRequest().at(0), "ZDCX DEMO01");
}

}  // namespace
}  // namespace gateway

namespace gateway {
namespace {

// Every table and dish operation is answered as a success by the simulator's rules.
TEST_F(OrderSession, RulesAnswerEveryTableAndDishOperation) {
  StartGateway();
  struct Case {
    const char* command;
    std::string data;
  };
  const Case cases[] = {
      {"deskstate", ""},
      {"changedesk", "<w>w1</w><f>0101</f><x/><t>0102</t>"},
      {"setdeskpeoples", "<w>w1</w><d>0101</d><b>1</b><x/><g>6</g>"},
      {"deskunion", "<w>w1</w><x/><y/><n>1</n><t>0102</t>"},
      {"payadddish", "<desk>0101</desk><n/><waiter>w1</waiter><n/><n/><n/><list/><cash>0</cash>"},
      {"deldish",
       "<desk>0101</desk><n/><waiter>w1</waiter><n/><list><d><c>02001</c><u>1</u><n/><q>1</q></d></list>"},
      {"hasten", "<w>w1</w><n>1</n><d>0101</d><x/><y/><k>停品计时</k>"},
      {"hasten", "<w>w1</w><n>1</n><d>0101</d><x/><y/><k>划菜</k>"},
      {"hasten", "<w>w1</w><n>1</n><d>0101</d><x/><y/><k>整桌催菜</k>"},
      {"hasten", "<w>w1</w><n>1</n><d>0101</d><x/><y/><k/>"},
      {"modifyqty", "<w>w1</w><d>0101</d><n/><a>1</a><b>1.5</b>"},
      {"rebatedish", "<w>w1</w><d>0101</d><n/><c>02001</c><r/><qty>1</qty>"},
      {"cleardesk", "<w>w1</w><d>0101</d>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.data);
    Exchange(c.command, c.data);
  }
  // Each of the 13 cases, the four hasten variants included, is expected to cost exactly one
  // back-office request.
  EXPECT_EQ(sim_->requests().size(), std::size(cases));
}

}  // namespace
}  // namespace gateway
