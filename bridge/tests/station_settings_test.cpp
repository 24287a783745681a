/*
 * Drives station setup through the bridge fixture: the tests fill slots and boxes, call the
 * settings methods, then read back the exchange files, the bytes sent to the ports and the
 * messages shown. Run() has to cover a reply or a time-out before its effect is checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/tests/bridge_fixture.h"

namespace bridge {
namespace {

using ::testing::ElementsAre;
using ConfigTest = BridgeFixture;

TEST_F(ConfigTest, SaveWritesBothFilesAndRestartsTheStations) {
  StartOneStation();
  bridge_.ShowSettingsPage();
  bridge_.settings().SetStationIdBox(2, "3");
  bridge_.poller().slot(2).port_name = "/dev/fake2";
  bridge_.poller().slot(2).channel = "07";
  EXPECT_EQ(bridge_.settings().AddTerminal(2, "9"), StationSettings::AddResult::kAdded);
  // The first call stored 9 as 009, so 009 is a duplicate here and is refused.
  EXPECT_EQ(bridge_.settings().AddTerminal(2, "009"), StationSettings::AddResult::kRefused);
  // Exit is blocked while the added terminal is unsaved.
  EXPECT_FALSE(bridge_.ButtonEnabled(Button::kSettingsExit));
  bridge_.settings().Save();
  EXPECT_EQ(ReadTxt("JZ.txt"), std::optional<std::string>("01 05 /dev/fake1\r\n03 07 /dev/fake2\r\n"));
  // Ids come out padded: station 3 as 03 and terminal 9 as 009.
  EXPECT_EQ(ReadTxt("DCJ.txt"), std::optional<std::string>("01 005\r\n01 007\r\n03 009\r\n"));
  Run(1000);  // both stations are queried again; station 03 does not answer
  EXPECT_EQ(ports_.Sent(2, "AA400000BB").size(), 1u);
  EXPECT_EQ(bridge_.poller().slot(2).status, "基站未连接");
  EXPECT_THAT(bridge_.poller().slot(2).terminals, ElementsAre("009"));
  EXPECT_TRUE(bridge_.ButtonEnabled(Button::kMonitor));
  EXPECT_TRUE(bridge_.ButtonEnabled(Button::kSave));
}

TEST_F(ConfigTest, SaveRefusedKeepsTheOldFiles) {
  StartOneStation();
  // Slot 1 already uses this port, and one clash is enough for Save() to leave the old file in
  // place.
  bridge_.poller().slot(3).port_name = "/dev/fake1";
  bridge_.poller().slot(3).station_id = "03";
  bridge_.settings().Save();
  EXPECT_THAT(events_.messages, ElementsAre("文件保存失败，两个基站不能使用相同的串口，请重新选择串口"));
  EXPECT_EQ(ReadTxt("JZ.txt"), std::optional<std::string>("01 05 /dev/fake1\r\n"));
  EXPECT_TRUE(bridge_.ButtonEnabled(Button::kSave));
}

TEST_F(ConfigTest, EmptiedStationIdTakesItsTabDefault) {
  bridge_.settings().SetStationIdBox(3, "");
  EXPECT_EQ(bridge_.poller().slot(3).station_id, "03");
}

TEST_F(ConfigTest, AddingNeedsPortStationAndChannel) {
  EXPECT_EQ(bridge_.settings().AddTerminal(4, "5"), StationSettings::AddResult::kTabIncomplete);
  bridge_.poller().slot(4).port_name = "COM4";
  bridge_.poller().slot(4).station_id = "04";
  // Port and station are now set, so the channel is reported; a refused call names one missing
  // field at a time.
  EXPECT_EQ(bridge_.settings().AddTerminal(4, "5"), StationSettings::AddResult::kTabIncomplete);
  EXPECT_THAT(events_.messages, ElementsAre("请选择串口", "请设置频道"));
}

TEST_F(ConfigTest, ChannelSettingOnTheSetupPort) {
  StartOneStation();
  bridge_.poller().slot(1).channel = "12";
  bridge_.settings().SetChannel(1);
  EXPECT_FALSE(bridge_.poller().polling());
  Run(30);
  // Channel 12 travels as 0B, which is 11: one below the number in the box.
  EXPECT_THAT(ports_.Sent(kChannelPort), ElementsAre("AA49FF0BBB"));
  Receive(kChannelPort, Bytes{0xAA, 0x4F, 0x00, 0x0B, 0x00, 0xBB});
  Run(300);
  EXPECT_THAT(events_.messages,
              ElementsAre("频道设置成功,请重新给基站上电，进行硬件复位...... 然后【保存】"));
  EXPECT_FALSE(ports_.IsOpen(1));  // the station's own port stays closed until the next save
  // This time no answer is fed in, so the wait runs out within 330 ms.
  bridge_.settings().SetChannel(1);
  Run(330);
  EXPECT_EQ(events_.messages.back(), "基站无应答，请检查基站连接情况");
}

TEST_F(ConfigTest, MalformedLinesAreSkippedAndLogged) {
  WriteTxt("JZ.txt", "garbage\r\n01 05 /dev/fake1\r\n");
  // 01 5 is malformed because the terminal number lacks its three digits; with the garbage line
  // above, that makes two skips.
  WriteTxt("DCJ.txt", "01 5\r\n01 005\r\n");
  ASSERT_TRUE(bridge_.Start());
  Run(400);
  EXPECT_EQ(bridge_.poller().slot(1).station_id, "01");
  EXPECT_THAT(bridge_.poller().slot(1).terminals, ElementsAre("005"));
  EXPECT_EQ(std::count_if(events_.monitor.begin(), events_.monitor.end(),
                          [](const std::string& line) { return line.find("已跳过") != std::string::npos; }),
            2);
}

TEST_F(ConfigTest, MissingExchangeFolderStartsNothing) {
  // Without the folder Start() fails before a port is opened, and running on for a second adds no
  // further message.
  std::filesystem::remove_all(txt());
  EXPECT_FALSE(bridge_.Start());
  Run(1000);
  EXPECT_TRUE(ports_.opened.empty());
  EXPECT_EQ(events_.messages.size(), 1u);
}

}  // namespace
}  // namespace bridge
