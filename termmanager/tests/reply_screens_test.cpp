#include "termmanager/core/reply_screens.h"

#include <gtest/gtest.h>

#include "shared/gbk.h"

namespace termmanager {
namespace {

TEST(FixColumnBreaksTest, CharacterStartingInTheLastColumnMoves) {
  const std::string zhong = shared::Utf8ToGbk("中");
  const std::string text = std::string(19, 'a') + zhong + "bbbb";  // byte 20 starts a character
  const std::string fixed = FixColumnBreaks(text);
  EXPECT_EQ(fixed, std::string(19, 'a') + " " + zhong + "bbbb");
  // A character that fits stays; the growing text is examined to its end.
  const std::string pairs =
      shared::Utf8ToGbk("一二三四五六七八九十") + "a" + shared::Utf8ToGbk("一二三四五六七八九十");
  const std::string fixed2 = FixColumnBreaks(pairs);
  EXPECT_EQ(fixed2.substr(0, 20), pairs.substr(0, 20));
  EXPECT_EQ(fixed2.substr(20, 20), "a" + pairs.substr(21, 18) + " ");
}

TEST(LayOutRowsTest, RowsAndScreens) {
  const auto two = LayOutRows({"ab", "cd", "ef"});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], "ab" + std::string(18, ' ') + "cd" + std::string(18, ' ') + "ef" + std::string(8, ' '));
  EXPECT_EQ(two[1], std::string(10, ' '));
  const auto empty = LayOutRows({""});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0], std::string(20, ' '));
  const std::string zhong = shared::Utf8ToGbk("中");
  const auto long_line = LayOutRows({std::string(19, 'a') + zhong + "1234"});
  ASSERT_EQ(long_line.size(), 1u);
  EXPECT_EQ(long_line[0], std::string(19, 'a') + " " + zhong + "1234" + std::string(14, ' '));
  EXPECT_TRUE(LayOutRows({}).empty());
}

TEST(LayOutRowsTest, FrameBytesBlankedAndScreensCapped) {
  const auto rows = LayOutRows({std::string("a\0b\xFF", 4)});
  EXPECT_EQ(rows[0].substr(0, 4), "a b ");
  const std::vector<std::string> many(1000, "line");
  EXPECT_EQ(LayOutRows(many).size(), kMaxScreens);
}

TEST(BusyScreensTest, OneScreenOfTwentyBytes) {
  const auto busy = BusyScreens();
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0], shared::Utf8ToGbk(kBusyText));
  EXPECT_EQ(busy[0].size(), 20u);
}

}  // namespace
}  // namespace termmanager
