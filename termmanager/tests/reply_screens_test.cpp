#include "termmanager/core/reply_screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "shared/gbk.h"

namespace termmanager {
namespace {

// The column rule as written, growing the text in place (quadratic, for short texts only).
std::string InsertingColumnBreaks(std::string text) {
  for (std::size_t column = 0; column < text.size(); column += kRowBytes) {
    const std::size_t end = std::min(column + kRowBytes, text.size());
    bool in_char = false;
    for (std::size_t i = column; i < end; ++i)
      in_char = !in_char && static_cast<unsigned char>(text[i]) > 0x80;
    if (in_char && end == column + kRowBytes) text.insert(end - 1, 1, ' ');
  }
  return text;
}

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
  // A text of exactly one column gets its blank; a last short column ending in a lead byte does not.
  EXPECT_EQ(FixColumnBreaks(std::string(19, 'a') + "\xB0"), std::string(19, 'a') + " \xB0");
  EXPECT_EQ(FixColumnBreaks(std::string(18, 'a') + "\xB0"), std::string(18, 'a') + "\xB0");
}

TEST(FixColumnBreaksTest, SameBytesAsTheColumnRuleOnMixedText) {
  // Blanks, ASCII, 0x80 (no lead byte), lead and trail bytes, in runs that land on every column offset.
  const char alphabet[] = {' ', 'a', '1', '\x80', '\x81', '\xB0', '\xD6', '\xFE', '\x40', '\xA1'};
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 130, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    ASSERT_EQ(FixColumnBreaks(text), InsertingColumnBreaks(text)) << round;
  }
}

// The four-megabyte reply line that held the serial worker for seconds, sixteen times over: in a time
// proportional to its size it is done at once, the column rule run by inserting would take hours.
TEST(FixColumnBreaksTest, AHugeReplyLineInOnePass) {
  const std::string unit = shared::Utf8ToGbk("桌台0101 合计 88.00 鱼香肉丝x2,") + "abc";
  std::string line;
  line.reserve((64u << 20) + unit.size());
  while (line.size() < (64u << 20)) line += unit;
  const std::string fixed = FixColumnBreaks(line);
  // Both lay the first columns out alike, and the text grows only by the blanks the columns need.
  EXPECT_EQ(fixed.substr(0, 3900), InsertingColumnBreaks(line.substr(0, 4000)).substr(0, 3900));
  EXPECT_LT(fixed.size(), line.size() + line.size() / (kRowBytes - 1) + 1);
  const auto screens = LayOutRows({line, "ab"});
  ASSERT_EQ(screens.size(), kMaxScreens);
  EXPECT_EQ(screens[kMaxScreens - 1], fixed.substr((kMaxScreens - 1) * kScreenBytes, kScreenBytes));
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
  // A long line after others: the screens are the same as those of the whole text, cut at the cap.
  const std::string lead = "\xB0\xA1";
  std::string mixed;
  for (int i = 0; i < 6000; ++i) mixed += (i % 3 ? lead : "a\xFF");
  const auto capped = LayOutRows({"x", mixed, "y"});
  ASSERT_EQ(capped.size(), kMaxScreens);
  std::replace(mixed.begin(), mixed.end(), '\xFF', ' ');  // blanked before the columns are fixed
  const std::string whole = "x" + std::string(19, ' ') + InsertingColumnBreaks(mixed);
  for (std::size_t i = 0; i < kMaxScreens; ++i)
    ASSERT_EQ(capped[i], whole.substr(i * kScreenBytes, kScreenBytes)) << i;
}

TEST(BusyScreensTest, OneScreenOfTwentyBytes) {
  const auto busy = BusyScreens();
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0], shared::Utf8ToGbk(kBusyText));
  EXPECT_EQ(busy[0].size(), 20u);
}

}  // namespace
}  // namespace termmanager
