/*
 * Checks the device list manager: it reads device rows from a file, keeps one device current,
 * counts that device's dish numbers, remembers skipped ones as gaps and writes the result back.
 * Tests usually write a small list, load it into a manager whose today is fixed, and select a
 * device before counting, because dish numbers go to the current device. Saves are checked in the
 * raw file and by loading it into a second manager. Rows are written here in UTF-8, the file is
 * UTF-16LE, and the manager hands out names in GBK.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gateway/core/program/mobile_mgr.h"
#include "gateway/tests/gateway_fixture.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Serves both as the manager's clock and as the default date of a row, so counters count as
// today's on whatever day the tests run.
constexpr const char* kToday = "20261217";

class MobileMgrTest : public ::testing::Test {
 protected:
  fs::path File() const { return TMobileMgr::DeviceListFile(folder_, 0); }

  // Rows in UTF-8, written as the gateway keeps the file: UTF-16LE, no mark, declared GBK.
  void WriteRows(const std::string& rows) { testing::WriteDeviceList(File(), rows); }

  // Reads the file as it is on disk, past the manager; a missing file is not handled, so call it
  // only after a write.
  std::string FileAsUtf8() const { return shared::Utf16leToUtf8(*platform::ReadWholeFile(File())); }

  // A missing file gives an empty manager, while a broken one makes Load throw out of this helper.
  std::unique_ptr<TMobileMgr> Loaded() {
    auto mgr = std::make_unique<TMobileMgr>(File(), [] { return std::string(kToday); });
    mgr->Load();
    return mgr;
  }

  testsupport::TempFolder temp_{"program_mobile_mgr"};
  const fs::path folder_ = temp_.path();
};

// Takes the gaps before the date, the other way round from DeviceRow. Both are strings, so a swap
// would still compile.
std::string Row(const std::string& uid, const std::string& name, int count = 1, const std::string& gaps = "",
                const std::string& date = kToday) {
  return testing::DeviceRow(uid, name, count, date, gaps);
}

TEST_F(MobileMgrTest, DishNumbersCountAndRecordGaps) {
  WriteRows(Row("U1", "P01,5,w1,pw"));
  TMobileMgr mgr(File(), [] { return std::string(kToday); });
  mgr.Load();
  ASSERT_TRUE(mgr.SelectDevice("U1"));
  // The counter is the next number expected. From 1, the numbers 1 and 2 move it to 3; 5 then
  // skips 3 and 4, which become gaps, and moves it to 6. A late 3 leaves the counter alone and
  // only removes its gap. The second 2 is below the counter and no gap, so it is a repeat.
  EXPECT_EQ(mgr.NoteDishUid("1"), DishNote::kCounted);
  EXPECT_EQ(mgr.NoteDishUid("2"), DishNote::kCounted);
  EXPECT_EQ(mgr.NoteDishUid("5"), DishNote::kGapsAdded);
  EXPECT_EQ(mgr.DishCountText(), "6");
  EXPECT_EQ(mgr.Current()->gaps, "3,4,");
  EXPECT_EQ(mgr.NoteDishUid("3"), DishNote::kGapFilled);
  EXPECT_EQ(mgr.Current()->gaps, "4,");
  EXPECT_EQ(mgr.NoteDishUid("2"), DishNote::kRepeated);
  EXPECT_EQ(mgr.NoteDishUid("x"), DishNote::kRepeated);  // 0
  EXPECT_EQ(mgr.DishCountText(), "6");
}

TEST_F(MobileMgrTest, LateDishRemovesOnlyItsOwnGapEntry) {
  WriteRows(Row("U1", "P01", 20, "12,2,"));
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  ASSERT_TRUE(mgr.SelectDevice("U1"));
  // Entries are compared whole: a plain text search for "2," would first hit the end of "12," and
  // damage that entry.
  EXPECT_EQ(mgr.NoteDishUid("2"), DishNote::kGapFilled);
  EXPECT_EQ(mgr.Current()->gaps, "12,");
}

TEST_F(MobileMgrTest, NumberFarAheadRecordsNoGaps) {
  WriteRows(Row("U1", "P01", 3));
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  std::vector<std::string> logged;
  mgr.SetLog([&](const std::string& line) { logged.push_back(line); });
  ASSERT_TRUE(mgr.SelectDevice("U1"));
  // A refused number changes neither counter nor gaps, but is logged. From 3, number 1004 is 1001
  // ahead and refused; 1003 is 1000 ahead, so it is taken, and the counter becomes 1004.
  EXPECT_EQ(mgr.NoteDishUid("2000000000"), DishNote::kTooFarAhead);
  EXPECT_EQ(logged.size(), 1u);
  EXPECT_EQ(mgr.NoteDishUid("1004"), DishNote::kTooFarAhead);
  EXPECT_EQ(mgr.Current()->gaps, "");
  EXPECT_EQ(mgr.DishCountText(), "3");
  EXPECT_EQ(mgr.NoteDishUid("1003"), DishNote::kGapsAdded);  // exactly 1000 ahead is still taken
  EXPECT_EQ(mgr.DishCountText(), "1004");
}

// A counter read from the file at the largest int cannot move on: the number is refused, not overflowed.
TEST_F(MobileMgrTest, CounterAtLargestIntRefusesItsNumber) {
  WriteRows(Row("U1", "P01", 2147483647) + Row("U2", "P02", 2147483640));
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  // Taking a number sets the counter one past it, so the largest int can never be taken. For U2 it
  // is only 7 ahead, well within the limit, and is still refused; one less is accepted and leaves
  // the counter at the largest int.
  ASSERT_TRUE(mgr.SelectDevice("U1"));
  EXPECT_EQ(mgr.NoteDishUid("2147483647"), DishNote::kTooFarAhead);
  EXPECT_EQ(mgr.DishCountText(), "2147483647");
  ASSERT_TRUE(mgr.SelectDevice("U2"));
  EXPECT_EQ(mgr.NoteDishUid("2147483647"), DishNote::kTooFarAhead);
  EXPECT_EQ(mgr.Current()->gaps, "");
  EXPECT_EQ(mgr.NoteDishUid("2147483646"), DishNote::kGapsAdded);
  EXPECT_EQ(mgr.DishCountText(), "2147483647");
}

TEST_F(MobileMgrTest, YesterdaysCounterStartsAgainAtOne) {
  WriteRows(Row("U1", "P01", 9, "3,", "20261216") + Row("U2", "P02", 9, "3,"));
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  // An older date resets the counter to 1, drops the gaps and takes today's date. U2 has the same
  // count with today's date and keeps it.
  ASSERT_TRUE(mgr.SelectDevice("U1"));
  EXPECT_EQ(mgr.DishCountText(), "1");
  EXPECT_EQ(mgr.Current()->gaps, "");
  EXPECT_EQ(mgr.Current()->date, kToday);
  ASSERT_TRUE(mgr.SelectDevice("U2"));
  EXPECT_EQ(mgr.DishCountText(), "9");
}

TEST_F(MobileMgrTest, SkipsEmptyAndDuplicateSettingTexts) {
  // Duplicates are judged by the setting text, not the UID: U2 repeats U1's text and is dropped,
  // the first row stays. U3 has no text, so U1 and U4 remain.
  WriteRows(Row("U1", "P01,1") + Row("U2", "P01,1") + Row("U3", "") + Row("U4", "P04"));
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  EXPECT_EQ(mgr.size(), 2u);
  EXPECT_FALSE(mgr.FindDevice("U2"));
  EXPECT_FALSE(mgr.FindDevice("U3"));
  EXPECT_TRUE(mgr.FindDevice("U4"));
}

TEST_F(MobileMgrTest, HoldsAtMost256Devices) {
  std::string rows;
  // Every name differs, since equal ones would be skipped as duplicates and the limit never
  // reached. Rows beyond it are dropped without an error.
  for (int i = 0; i < 300; ++i) rows += Row("U" + std::to_string(i), "P" + std::to_string(i));
  WriteRows(rows);
  EXPECT_EQ(Loaded()->size(), TMobileMgr::kMaxDevices);
}

TEST_F(MobileMgrTest, UnknownOrEmptyUidLeavesNoCurrentDevice) {
  // The second device has no prouid: an empty UID must not find it.
  WriteRows("<row id=\"1\" uid=\"U1\" prouid=\"PRO1\" name=\"P01\" DishCount=\"1\" Date=\"20261217\"/>" +
            Row("U2", "P02"));
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  // A device is found by prouid as well as by uid. The result is an optional index, so 0 for the
  // first device still counts as found.
  EXPECT_EQ(mgr.SelectDevice("PRO1"), 0u);
  EXPECT_EQ(mgr.SelectDevice("U2"), 1u);
  // Asking for a name also selects: the unknown UID clears U2 as current device, and after that
  // counting and saving are refused.
  EXPECT_EQ(mgr.DeviceName("nobody"), "");
  EXPECT_EQ(mgr.Current(), nullptr);
  EXPECT_EQ(mgr.NoteDishUid("1"), DishNote::kNoDevice);
  EXPECT_FALSE(mgr.SaveDevice());
  EXPECT_FALSE(mgr.SelectDevice(""));
  EXPECT_EQ(mgr.DishCountText(), "");
}

TEST_F(MobileMgrTest, SettingItems) {
  struct Case {
    const char* setting;
    std::string items[4];
  } cases[] = {
      {"P01,D5,W7,secret,with,commas", {"P01", "D5", "W7", "secret,with,commas"}},
      {"P01", {"P01", "", "", ""}},
      {"P01,D5", {"P01", "D5", "", ""}},
      {",,,", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    // Items count from 1. The fourth takes all the text after the third comma, so it may hold
    // commas itself; absent items are empty.
    for (int n = 1; n <= 4; ++n)
      EXPECT_EQ(SettingItem(c.setting, n), c.items[n - 1]) << c.setting << " " << n;
  }
  WriteRows(Row("U1", "P01,D5,W7,pw"));
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  EXPECT_EQ(mgr.DeviceName("U1"), "P01");
  EXPECT_EQ(mgr.SettingItem2("U1"), "D5");
  EXPECT_EQ(mgr.SettingItem3("U1"), "W7");
  EXPECT_EQ(mgr.SettingItem4("U1"), "pw");
}

TEST_F(MobileMgrTest, SaveKeepsWhatItDoesNotKnowAndWritesUtf16) {
  WriteRows(
      "<row id=\"1\" uid=\"U1\" name=\"点菜机1\" DishCount=\"4\" Date=\"20261217\" Color=\"red\">2,</row>"
      "<!-- spare handhelds below --><?maker keep?><note keep=\"1\"/>" +
      Row("U2", "P02", 7));
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  ASSERT_TRUE(mgr.SelectDevice("U1"));
  EXPECT_EQ(mgr.DeviceName("U1"), shared::Utf8ToGbk("点菜机1"));
  // Number 4 is the expected one and moves the counter to 5; 2 fills the only gap, so the row's
  // text must be empty after the save.
  mgr.NoteDishUid("4");
  mgr.NoteDishUid("2");
  ASSERT_TRUE(mgr.SaveDevice());

  const std::string bytes = *platform::ReadWholeFile(File());
  ASSERT_GE(bytes.size(), 2u);
  // The length is given because the second byte is zero, where a plain C string would end.
  EXPECT_EQ(bytes.substr(0, 2), std::string("<\0", 2));  // UTF-16LE without a mark
  const std::string text = FileAsUtf8();
  EXPECT_THAT(text, HasSubstr("encoding=\"GBK\""));
  EXPECT_THAT(text, HasSubstr("Color=\"red\""));
  EXPECT_THAT(text, HasSubstr("<note keep=\"1\""));
  EXPECT_THAT(text, HasSubstr("<!-- spare handhelds below -->"));
  EXPECT_THAT(text, HasSubstr("<?maker keep?>"));
  EXPECT_THAT(text, HasSubstr("name=\"点菜机1\" DishCount=\"5\""));
  EXPECT_THAT(text, Not(HasSubstr(">2,<")));

  auto again_owner = Loaded();
  TMobileMgr& again = *again_owner;
  ASSERT_TRUE(again.SelectDevice("U1"));
  EXPECT_EQ(again.DishCountText(), "5");
  EXPECT_EQ(again.Current()->gaps, "");
  ASSERT_TRUE(again.SelectDevice("U2"));
  EXPECT_EQ(again.DishCountText(), "7");
}

TEST_F(MobileMgrTest, SaveReplacesAGapListKeptAsCdata) {
  // If a save added text beside the old CDATA section, both would be read back as "3,4,4,"; the
  // section has to be replaced.
  WriteRows(Row("U1", "P01", 5, "<![CDATA[3,4,]]>"));
  {
    auto mgr = Loaded();
    ASSERT_TRUE(mgr->SelectDevice("U1"));
    EXPECT_EQ(mgr->NoteDishUid("3"), DishNote::kGapFilled);
    ASSERT_TRUE(mgr->SaveDevice());
  }
  auto again = Loaded();
  ASSERT_TRUE(again->SelectDevice("U1"));
  EXPECT_EQ(again->Current()->gaps, "4,");
}

TEST_F(MobileMgrTest, MissingFileIsEmptyAndBrokenFileThrows) {
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  EXPECT_EQ(mgr.size(), 0u);
  ASSERT_TRUE(platform::WriteFileAtomic(File(), shared::Utf8ToUtf16le("<pivorad><data><row")));
  EXPECT_THROW(mgr.Load(), std::runtime_error);
}

TEST_F(MobileMgrTest, LoadReadsAByteOrderMark) {
  const std::string xml = "<pivorad><data>" + Row("U1", "P01") + "</data></pivorad>";
  // Saving writes no mark, but a list that has one must load as well.
  ASSERT_TRUE(platform::WriteFileAtomic(File(), std::string("\xFF\xFE") + shared::Utf8ToUtf16le(xml)));
  EXPECT_TRUE(Loaded()->FindDevice("U1"));
}

TEST_F(MobileMgrTest, LookupByNameAndSubnet) {
  WriteRows(Row("U1", "#KDS1") + Row("U2", "KDS2"));
  auto loaded = Loaded();
  TMobileMgr& mgr = *loaded;
  // Only a name stored with a leading # is found, and it is asked for without the #.
  EXPECT_EQ(mgr.UidOfName("KDS1"), "U1");
  EXPECT_EQ(mgr.UidOfName("KDS2"), "");
  EXPECT_EQ(mgr.UidOfName(""), "");

  mgr.AddLocalAddress("192.168.1.5");
  mgr.AddLocalAddress("10.0.0.7");
  // The first three numbers must equal those of any one local address. They are compared as whole
  // numbers: a third part of 10 does not match 1, though it starts with the same digit.
  EXPECT_TRUE(mgr.SameSubnet("192.168.1.23"));
  EXPECT_TRUE(mgr.SameSubnet("10.0.0.200"));
  EXPECT_FALSE(mgr.SameSubnet("192.168.2.23"));
  EXPECT_FALSE(mgr.SameSubnet("192.168.10.5"));
  EXPECT_FALSE(mgr.SameSubnet("garbage"));
}

}  // namespace
}  // namespace gateway
