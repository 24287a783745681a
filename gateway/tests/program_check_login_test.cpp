/*
 * Drives the check and login commands of a request client from request text to reply text, and
 * tests how the ARP table that identifiers rest on is read. A check is answered at once:
 * ProcessRequest returns true and the reply can be read. A login returns false once the request
 * lines for the back office are filled; a test then hands in the reply lines and calls
 * ProcessBackOfficeReply to get the answer. Client, device registry and settings share one context
 * per test, so a setting changed inside a test applies to the next request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gateway/core/program/device_uid.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/tests/gateway_fixture.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Round brackets make this forty letters a; braces would give a string of two characters. The same
// text is the key with which TabletCmd scrambles command names.
const std::string kTabletUid(40, 'a');
const MacAddress kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

// The order of the members matters: context_ refers into gateway_, and client_ works on context_.
// Being last, the client is destroyed first, while everything it uses still exists.
class CheckLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device list has to be on disk before Open is given the folder. It holds one device with
    // a short identifier and one with the forty-character identifier of a tablet.
    testing::WriteDeviceList(
        TMobileMgr::DeviceListFile(folder_, 0),
        testing::DeviceRow("PDA0001", "P01,5,w1,pw", 7) + testing::DeviceRow(kTabletUid, "T02", 1, "x"));
    gateway_.Open(folder_, false);
    // Local address and peer address share 192.168.1, which puts the client inside the subnet
    // unless a test sets another peer.
    gateway_.mobiles->AddLocalAddress("192.168.1.5");
    client_ = std::make_unique<TPDAClient>(context_);
    client_->SetPeerAddress("192.168.1.23");
    // The lookup is shared by the whole program, not held by the client. It answers kMac for every
    // address, so the expected identifiers don't depend on the machine's network.
    SetMacLookupForTesting([](const std::string&) { return kMac; });
  }
  // Clears the shared lookup, or tests that run later in the same program would still get kMac.
  void TearDown() override { SetMacLookupForTesting(nullptr); }

  // Takes the identifier first, while XmlRequest takes it last. All three are strings, so the
  // compiler would not notice a swap.
  static std::string Request(const std::string& uid, const std::string& cmd, const std::string& data) {
    return testing::XmlRequest(cmd, data, uid);
  }
  // A tablet sends even the command name scrambled with its own identifier and then in Base64.
  std::string TabletCmd(const std::string& name) {
    return Base64Encode(client_->ScrambleText(name, kTabletUid));
  }

  // Runs a login through a back office that answers `reply`; returns the reply text.
  std::string Login(const std::string& uid, const std::string& openuid, std::vector<std::string> reply) {
    // False means that the request waits for the back office. Only then are the reply lines set
    // and processed; the other way round there would be no request for them to answer.
    EXPECT_FALSE(client_->ProcessRequest(
        Request(uid, "Login",
                "<user>w1</user><pass>123</pass><openuid>" + openuid + "</openuid><deskid>A1</deskid>")));
    client_->SetReplyLines(std::move(reply));
    client_->ProcessBackOfficeReply();
    // Replies are GBK, while the literals in these tests are UTF-8, so the text is converted
    // before it is compared.
    return shared::GbkToUtf8(client_->ReplyText());
  }

  testsupport::TempFolder temp_{"program_check_login"};
  const fs::path folder_ = temp_.path();
  testing::GatewayTestContext gateway_;
  GatewayContext& context_ = gateway_.context;
  std::unique_ptr<TPDAClient> client_;
};

// The ARP table as the kernel writes it: every device gets the MAC address of its own line, and a line the
// gateway cannot read gives no address rather than another device's.
TEST(ArpTableTest, EachAddressGetsTheMacOfItsLine) {
  const std::string table =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.23     0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n"
      "192.168.1.2      0x1         0x2         AA:BB:CC:DD:EE:0F     *        wlan0\n"
      "192.168.1.230    0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "192.168.1.7      0x1         0x2         00:1a:2b:3c:4d        *        eth0\n"
      "192.168.1.8      0x1         0x2         100:1a:2b:3c:4d:5e    *        eth0\n"
      "192.168.1.9      0x1         0x2         00-1a-2b-3c-4d-5e     *        eth0\n"
      "10.0.0.1         0x1         0x2\n";
  const auto macs = ParseArpTable(table);
  const std::pair<const char*, MacAddress> cases[] = {
      {"192.168.1.23", kMac}, {"192.168.1.2", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f}},
      {"192.168.1.230", {}},  // incomplete
      {"192.168.1.7", {}},    // five bytes
      {"192.168.1.8", {}},    // a byte of three digits
      {"192.168.1.9", {}},    // other separators
      {"10.0.0.1", {}},       // no HW address field
  };
  for (const auto& [address, mac] : cases) {
    // An unreadable line must still make an entry, with an address of zeros. The assertion stops
    // the test here because at() throws on a missing key.
    ASSERT_TRUE(macs.contains(address)) << address;
    EXPECT_EQ(macs.at(address), mac) << address;
  }
  EXPECT_EQ(macs.size(), std::size(cases));  // the title line is no entry
  EXPECT_TRUE(ParseArpTable("").empty());
  EXPECT_TRUE(ParseArpTable("IP address HW type Flags HW address Mask Device\n").empty());
  // Two devices, two identifiers.
  EXPECT_NE(MakePdaUid(macs.at("192.168.1.23")), MakePdaUid(macs.at("192.168.1.2")));
}

// PeerMac reads the machine's own table: every address in it gets the MAC address its line gives.
TEST(ArpTableTest, PeerMacReadsTheKernelsTable) {
  // Where the file can't be read, the table is empty, the loop does nothing and only the last
  // check remains.
  const auto macs = ParseArpTable(platform::ReadWholeFile("/proc/net/arp").value_or(""));
  for (const auto& [address, mac] : macs) EXPECT_EQ(PeerMac(address), mac) << address;
  EXPECT_EQ(PeerMac("203.0.113.254"), MacAddress{});  // TEST-NET-3: never a neighbour
}

TEST_F(CheckLoginTest, CheckInsideTheSubnetHandsOutAnIdentifier) {
  // The address in param1 ends with a comma, as a list would, and is still understood.
  ASSERT_TRUE(client_->ProcessRequest(Request("PDA0001", "check", "<param1>192.168.1.23,</param1>")));
  const std::string reply = client_->ReplyText();
  EXPECT_THAT(reply, AllOf(HasSubstr("<time year="), HasSubstr("mon="), HasSubstr("sec=")));
  EXPECT_THAT(reply, HasSubstr("uuid=\"" + MakePdaUid(kMac) + "\""));
  EXPECT_THAT(client_->LogText(), HasSubstr("PDA0001," + MakePdaUid(kMac)));

  // An empty param1 stands for the peer's own address.
  ASSERT_TRUE(client_->ProcessRequest(Request(kTabletUid, TabletCmd("check"), "")));
  EXPECT_THAT(client_->ReplyText(), HasSubstr("uuid=\"" + MakePadUid(kMac) + "\""));
}

TEST_F(CheckLoginTest, CheckOutsideTheSubnet) {
  // This peer shares no subnet with the local address 192.168.1.5. The device with the short
  // identifier gets an error without the time, while the tablet gets time and options but no
  // identifier.
  client_->SetPeerAddress("10.9.8.7");
  ASSERT_TRUE(client_->ProcessRequest(Request("PDA0001", "check", "")));
  EXPECT_THAT(shared::GbkToUtf8(client_->ReplyText()),
              AllOf(HasSubstr("errorflag"), HasSubstr("不能授权！"), Not(HasSubstr("<time"))));

  ASSERT_TRUE(client_->ProcessRequest(Request(kTabletUid, TabletCmd("check"), "")));
  const std::string reply = client_->ReplyText();
  EXPECT_THAT(reply, AllOf(HasSubstr("<time"), HasSubstr("<opt"), Not(HasSubstr("uuid")),
                           Not(HasSubstr("errorflag"))));
}

TEST_F(CheckLoginTest, CheckWithLongSocketMarksTheOptions) {
  // The client was made in SetUp, before this change, so it must read the setting at the time of
  // the request.
  context_.settings.long_socket = true;
  ASSERT_TRUE(client_->ProcessRequest(Request("PDA0001", "check", "")));
  EXPECT_THAT(client_->ReplyText(), HasSubstr("LongSocket=\"1\""));
}

TEST_F(CheckLoginTest, CheckNotesGoToTheDevicesLogCappedAndNeverOutsideTheFolder) {
  // Twice the limit that is checked below, so the note can only pass if its text has been cut.
  const std::string big(20000, 'x');
  ASSERT_TRUE(
      client_->ProcessRequest(Request("PDA0001", "check", "<pcname>pc1</pcname><txt>" + big + "</txt>")));
  const auto note = platform::ReadWholeFile(folder_ / "PDA0001.log");
  ASSERT_TRUE(note);
  EXPECT_THAT(*note, HasSubstr(" Userid:pc1\nxxx"));
  EXPECT_LT(note->size(), 10000u);

  // Joined to the folder, this identifier would name a file one level up. The request is still
  // answered; just the file must not appear there.
  ASSERT_TRUE(client_->ProcessRequest(Request("../evil", "check", "<txt>t</txt>")));
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "evil.log"));
}

TEST_F(CheckLoginTest, LoginWritesTheRequestLines) {
  ASSERT_FALSE(client_->ProcessRequest(
      Request("PDA0001", "login", "<user>w1</user><pass>123</pass><zzld>Z9</zzld><deskid>A1</deskid>")));
  // Fields have fixed widths: the code and the table take five characters, the user five and the
  // password eight. The second line starts with ZOV, the identifier and a space.
  EXPECT_THAT(client_->RequestLines(), ElementsAre("DL   P01", "ZOVPDA0001 w1   123     ", "A1   Z9"));
  EXPECT_EQ(client_->ExpectedReplyCode(), "DL");

  // An empty file is enough, as its presence is what counts. Refresh is called so that the change
  // is noticed before the next login.
  ASSERT_TRUE(platform::WriteFileAtomic(folder_ / "Harbelt.exe", ""));
  gateway_.harbelt->Refresh();
  ASSERT_FALSE(client_->ProcessRequest(Request("PDA0001", "login", "<user>w1</user><pass>1</pass>")));
  // With that file present, other characters stand where ZOVPDA0001 stood before; the user still
  // follows after the space.
  EXPECT_EQ(client_->RequestLines()[1].substr(0, 11), "IQC3224703 ");
}

TEST_F(CheckLoginTest, TabletLoginIsDecodedWithTheAccountNumber) {
  // Two keys are in play: the command name is scrambled with the tablet's identifier, user and
  // password with the account number written as text.
  context_.settings.account = 4321;
  const auto hide = [&](const std::string& text) {
    return Base64Encode(client_->ScrambleText(text, "4321"));
  };
  ASSERT_FALSE(client_->ProcessRequest(Request(
      kTabletUid, TabletCmd("login"), "<user>" + hide("w2") + "</user><pass>" + hide("secret") + "</pass>")));
  // The forty-character identifier is cut to seven, the width that PDA0001 fills exactly, so the
  // fields after it keep their columns.
  EXPECT_EQ(client_->RequestLines()[1], "ZOVaaaaaaa w2   secret  ");
}

TEST_F(CheckLoginTest, LoginAccepted) {
  context_.settings.send_close = true;
  // The second line decides: a leading 1 accepts the login, a leading 0 refuses it. The helper
  // sends "Login" with a capital, so the case of the command does not matter.
  const std::string reply = Login("PDA0001", "app-1", {"DL   P01", "1 ok"});
  EXPECT_THAT(reply, AllOf(HasSubstr("<waiterid>w1</waiterid>"), HasSubstr("<code>0</code>"),
                           HasSubstr("<dishcount>7</dishcount>"), HasSubstr("<ScaleMid>1</ScaleMid>"),
                           HasSubstr("SendClose=\"1\""), Not(HasSubstr("DelSend"))));
}

TEST_F(CheckLoginTest, LoginRefusedByTheBackOffice) {
  const std::string reply = Login("PDA0001", "app-1", {"DL   P01", Gbk("0 密码错"), Gbk("请重试")});
  // The lines after the first are joined without a separator and passed on, the leading 0
  // included.
  EXPECT_THAT(reply, AllOf(HasSubstr("errorflag"), HasSubstr("0 密码错请重试")));
}

TEST_F(CheckLoginTest, LoginFromAnotherAppInstanceIsRefusedUntilReload) {
  // The first accepted login ties PDA0001 to app-1. The next one is refused although the back
  // office answers 1, and Load drops the tie, so app-2 can then log in.
  EXPECT_THAT(Login("PDA0001", "app-1", {"DL   P01", "1"}), HasSubstr("<code>0</code>"));
  EXPECT_THAT(Login("PDA0001", "app-2", {"DL   P01", "1"}), HasSubstr("设备号出现异常，请重启后台! PDA0001"));
  gateway_.mobiles->Load();
  EXPECT_THAT(Login("PDA0001", "app-2", {"DL   P01", "1"}), HasSubstr("<code>0</code>"));
}

TEST_F(CheckLoginTest, LoginFromAnUnknownDeviceFailsTheRequest) {
  EXPECT_THROW(client_->ProcessRequest(Request("NOBODY", "login", "<user>w1</user>")), std::runtime_error);
  // A device selected earlier is never taken for the unknown one.
  EXPECT_FALSE(client_->ProcessRequest(Request("PDA0001", "login", "<user>w1</user>")));
  EXPECT_THROW(client_->ProcessRequest(Request("", "login", "<user>w1</user>")), std::runtime_error);
  // A failed lookup also clears the selection, so PDA0001 from the login before it is no longer
  // current.
  EXPECT_EQ(gateway_.mobiles->Current(), nullptr);
}

}  // namespace
}  // namespace gateway
