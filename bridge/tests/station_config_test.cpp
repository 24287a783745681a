/*
 * Covers reading the station and terminal files, writing them back from the tabs, and the checks
 * made before saving or adding a terminal number. Ids are brought to fixed widths, so "1" and "01"
 * mean the same station.
 */
#include "bridge/core/station_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "testsupport/temp_folder.h"

namespace bridge {
namespace {

using ::testing::ElementsAre;

TEST(StationConfigTest, LoadsFourStationsAndSkipsMalformedLines) {
  testsupport::TempFolder temp;
  ASSERT_TRUE(platform::WriteFileAtomic(temp.path() / "JZ.txt",
                                        "01 05 COM 3 \r\nXX 01 COM9\r\n02 06 /dev/ttyUSB0\r\n03 07 C3\r\n"
                                        "04 08 C4\r\n05 09 C5\r\n"));
  // The name is in upper case here and in lower case elsewhere; both are found.
  ASSERT_TRUE(platform::WriteFileAtomic(temp.path() / "DCJ.TXT", "01 005\r\n01 5\r\n02 191\r\n\r\n"));
  const LoadedConfig config = LoadStationConfig(temp.path());
  ASSERT_EQ(config.stations.size(), 4u);
  // The port is the rest of the line: its inner blank stays, the trailing one goes.
  EXPECT_EQ(config.stations[0].port_name, "COM 3");
  EXPECT_EQ(config.stations[0].channel, "05");
  EXPECT_EQ(config.stations[1].station_id, "02");
  EXPECT_EQ(config.stations[3].station_id, "04");
  ASSERT_EQ(config.terminals.size(), 2u);
  EXPECT_EQ(config.terminals[1].terminal, "191");
  // Four lines yield nothing (XX, the fifth station, the short number and the empty line), but
  // only two are reported.
  EXPECT_EQ(config.skipped.size(), 2u);
}

TEST(StationConfigTest, SaveLinesAndRefusals) {
  std::vector<StationTab> tabs = {
      {"COM1", "1", "05", {"005", "007"}},
      {"COM2", "", "06", {"009"}},  // no station id: no line in either file
      {"", "03", "07", {"011"}},    // no port: terminals only
      {"", "", "", {}},
  };
  EXPECT_THAT(StationFileLines(tabs), ElementsAre("01 05 COM1"));
  EXPECT_THAT(TerminalFileLines(tabs), ElementsAre("01 005", "01 007", "03 011"));
  // Empty ports and empty ids may repeat without a clash.
  EXPECT_FALSE(SaveRefusal(tabs));
  tabs[2].port_name = "COM1";
  EXPECT_EQ(*SaveRefusal(tabs), "文件保存失败，两个基站不能使用相同的串口，请重新选择串口");
  // The port clash is removed first, so that only the id can be refused. "01" clashes with the "1"
  // of the first tab.
  tabs[2].port_name = "COM3";
  tabs[2].station_id = "01";
  EXPECT_EQ(*SaveRefusal(tabs), "文件保存失败，两个基站不能使用相同的基站ID，请重新设置基站ID");
}

TEST(StationConfigTest, TerminalNumberChecks) {
  const std::vector<std::string> list = {"007"};
  EXPECT_EQ(*CheckTerminalNumber("", list), "请输入手持号!");
  EXPECT_EQ(*CheckTerminalNumber("192", list), "手持号不能大于191");
  // Numbers are compared by value, so 7 matches 007.
  EXPECT_EQ(*CheckTerminalNumber("7", list), "该手持号以存在,请重新输入!");
  EXPECT_FALSE(CheckTerminalNumber("191", list));
  EXPECT_EQ(TwoDigits("1"), "01");
}

}  // namespace
}  // namespace bridge
