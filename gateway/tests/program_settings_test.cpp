/*
 * Checks how the gateway's ini settings are read, refreshed and written back. A test puts ini text
 * on disk and reads it through ReadGatewaySettings for the running gateway, or through
 * SettingsStore and ReadSettingsForm for the settings window. The other way round,
 * WriteSettingsForm changes a store in memory and nothing reaches the disk until Save, after which
 * the raw text and the values read back are both compared. Every test has its own temporary folder
 * for the ini file and the machine key.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gateway/core/program/settings_form.h"
#include "gateway/core/program/settings_store.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class SettingsTest : public ::testing::Test {
 protected:
  // The key path outlives the fixture object, so TearDown has to clear it; otherwise a later test
  // would still point into this test's folder.
  void SetUp() override { platform::SetMachineKeyPathForTesting(folder_ / "machine.key"); }
  void TearDown() override { platform::SetMachineKeyPathForTesting({}); }

  fs::path File() const { return SettingsFile(folder_); }
  // Takes UTF-8 and stores GBK under the section header. A call replaces the whole file, so keys
  // from an earlier call are gone.
  void WriteIni(const std::string& utf8_body) {
    ASSERT_TRUE(platform::WriteFileAtomic(File(), shared::Utf8ToGbk("[MORLUND]\r\n" + utf8_body)));
  }
  // An unreadable file also gives an empty text, which would satisfy a Not(HasSubstr) check; the
  // tests therefore assert Save first.
  std::string FileText() const { return platform::ReadWholeFile(File()).value_or(""); }

  testsupport::TempFolder temp_{"program_settings"};
  // Must stay below temp_: members are initialised in declaration order and this one reads temp_.
  const fs::path folder_ = temp_.path();
};

TEST_F(SettingsTest, MissingFileGivesEveryDefault) {
  const GatewaySettings s = ReadGatewaySettings(File());
  EXPECT_FALSE(s.debug);
  EXPECT_FALSE(s.auto_read_r1);
  EXPECT_FALSE(s.long_socket);
  EXPECT_EQ(s.scale_mid, "1");
  EXPECT_EQ(s.scale_large, "1");
  EXPECT_TRUE(s.set_heads_as_dishes);
  EXPECT_TRUE(s.show_detail_price);
  EXPECT_EQ(s.idle_to_back, 60);
  EXPECT_EQ(s.bill_timeout, 15);
  EXPECT_EQ(s.pic_size, 1024);
  EXPECT_EQ(s.small_pic, 266);
  EXPECT_EQ(s.cate_level, 0);
  EXPECT_FALSE(s.has_title);
  EXPECT_FALSE(s.tablet_edition);
  EXPECT_EQ(s.tcp_port, 7990);
  EXPECT_EQ(s.account, 0);
  EXPECT_EQ(s.payment_address, "");
  EXPECT_EQ(s.scramble_key, kDefaultScrambleKey);
}

TEST_F(SettingsTest, ValuesFromTheFile) {
  WriteIni(
      "debug=YES\r\nAUTOREADR1=yes\r\nLongSocket= YES \r\n套餐头=NO\r\nIdleToBack=\r\nBillTimeOut=abc\r\n"
      "CateLevel=2\r\nPadPhone=电话\r\nTITLE=\r\nTabletEdition=YES\r\nAccountNo=12345\r\n"
      "PayAddress=https://pay.example/api\r\n");
  const GatewaySettings s = ReadGatewaySettings(File());
  EXPECT_TRUE(s.debug);          // keys ignore case
  EXPECT_FALSE(s.auto_read_r1);  // only the exact text YES
  EXPECT_TRUE(s.long_socket);    // values are trimmed
  EXPECT_FALSE(s.set_heads_as_dishes);
  EXPECT_EQ(s.idle_to_back, 60);  // empty: the default
  EXPECT_EQ(s.bill_timeout, 15);  // not a number: the default
  EXPECT_EQ(s.cate_level, 2);
  EXPECT_EQ(s.pad_phone, shared::Utf8ToGbk("电话"));
  // A key that is present but empty still counts as a title; only a missing key leaves has_title
  // false.
  EXPECT_TRUE(s.has_title);
  EXPECT_EQ(s.title, "");
  // The ini text names no port, yet this is not the 7990 of a missing file: the port follows from
  // the other keys.
  EXPECT_EQ(s.tcp_port, 7992);
  EXPECT_EQ(s.account, 12345);
  EXPECT_EQ(s.payment_address, "https://pay.example/api");
}

TEST_F(SettingsTest, MerchantKeysAreStoredProtectedAndReadPlain) {
  {
    SettingsStore store(File());
    store.SetSecret("AliShopKey", "ali-secret-123");
    store.SetSecret("WXShopKey", "wx-secret-456");
    ASSERT_TRUE(store.Save());
  }
  EXPECT_THAT(FileText(), Not(HasSubstr("ali-secret-123")));
  EXPECT_THAT(FileText(), Not(HasSubstr("wx-secret-456")));
  GatewaySettings s = ReadGatewaySettings(File());
  EXPECT_EQ(s.ali_shop_key, "ali-secret-123");
  EXPECT_EQ(s.wx_shop_key, "wx-secret-456");
  EXPECT_EQ(SettingsStore(File()).Secret("AliShopKey"), "ali-secret-123");

  WriteIni("AliShopKey=older-plain-key\r\n");  // a file from before protection
  s = ReadGatewaySettings(File());
  // A value stored without protection is returned as it stands.
  EXPECT_EQ(s.ali_shop_key, "older-plain-key");
  EXPECT_EQ(s.wx_shop_key, "");
}

TEST_F(SettingsTest, RefreshTakesOnlyTheKeysReadAtEveryUse) {
  GatewaySettings live;
  GatewaySettings fresh;
  fresh.debug = true;
  fresh.new_add_dish = true;
  fresh.idle_to_back = 5;
  fresh.ali_shop_key = "k";
  // Copies from the second argument into the first. debug differs between the two and must stay as
  // it was in live.
  RefreshEachUseSettings(live, fresh);
  EXPECT_FALSE(live.debug);
  EXPECT_TRUE(live.new_add_dish);
  EXPECT_EQ(live.idle_to_back, 5);
  EXPECT_EQ(live.ali_shop_key, "k");
}

}  // namespace
}  // namespace gateway

namespace gateway {
namespace {

TEST_F(SettingsTest, WindowShowsDebugTickedWhenTheKeyIsMissing) {
  WriteIni("LongSocket=YES\r\nDelSend=YES\r\nSendClose=NO\r\nCateLevel=2\r\nSelfOrderDish=1\r\n");
  const SettingsFormValues v = ReadSettingsForm(SettingsStore(File()));
  EXPECT_TRUE(v.debug);
  EXPECT_TRUE(v.long_socket);
  EXPECT_TRUE(v.del_send);
  EXPECT_FALSE(v.send_close);
  EXPECT_FALSE(v.manual);
  EXPECT_EQ(v.cate_level, 2);
  EXPECT_EQ(v.self_order_dish, 1);
  EXPECT_FALSE(ReadGatewaySettings(File()).debug);  // the gateway itself runs without the detail log
}

TEST_F(SettingsTest, OkWritesTheWindowsKeys) {
  WriteIni("LongSocket=YES\r\nMANUAL=YES\r\nCateLevel=2\r\nTITLE=keep me\r\n");
  SettingsStore store(File());
  // Starting from the file's values matters: DEBUG is missing there, so the form has it ticked,
  // and saving writes DEBUG=YES. That is why the gateway reads debug as true at the end.
  SettingsFormValues v = ReadSettingsForm(store);
  v.idle_to_back = "";
  v.manual = false;
  v.del_send = true;
  v.cate_level = -1;
  v.default_printer = "office";
  v.wx_shop_key = "wx-secret";
  WriteSettingsForm(store, v);
  ASSERT_TRUE(store.Save());

  const std::string text = FileText();
  EXPECT_THAT(text, HasSubstr("DEBUG=YES"));
  EXPECT_THAT(text, Not(HasSubstr("LongSocket")));  // always removed
  EXPECT_THAT(text, Not(HasSubstr("MANUAL")));      // unticked: removed
  EXPECT_THAT(text, Not(HasSubstr("CateLevel")));   // nothing selected: removed
  EXPECT_THAT(text, HasSubstr("DelSend=YES"));
  EXPECT_THAT(text, HasSubstr("[BillPrn]"));
  EXPECT_THAT(text, HasSubstr("Printer=office"));
  EXPECT_THAT(text, HasSubstr("TITLE=keep me"));
  EXPECT_THAT(text, Not(HasSubstr("wx-secret")));

  const GatewaySettings s = ReadGatewaySettings(File());
  EXPECT_EQ(s.idle_to_back, 60);  // an empty IdleToBack reads as the default
  EXPECT_TRUE(s.debug);
  EXPECT_EQ(s.wx_shop_key, "wx-secret");
}

}  // namespace
}  // namespace gateway
