#include "shared/gbk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <thread>

namespace shared {
namespace {

using namespace std::string_literals;

// "菜品" in GBK: B2 CB  C6 B7.
const std::string kCaiPin = "\xB2\xCB\xC6\xB7";

TEST(GbkConvert, RoundTripsThroughUtf8AndUtf16) {
  const std::string utf8 = "菜品表 A1 宫保鸡丁€";
  const std::string gbk = Utf8ToGbk(utf8);
  EXPECT_EQ(gbk.substr(0, 6), "\xB2\xCB\xC6\xB7\xB1\xED");
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
  EXPECT_EQ(Utf16leToGbk(GbkToUtf16le(gbk)), gbk);
  EXPECT_EQ(Utf16leToUtf8(Utf8ToUtf16le(utf8)), utf8);
  EXPECT_EQ(GbkToUtf16le("A\xB2\xCB"), "A\0\xDC\x83"s);  // 菜 is U+83DC
}

TEST(GbkConvert, BadInputBecomesQuestionMarks) {
  struct Case {
    const char* name;
    std::string out;
    std::string expected;
  };
  const Case cases[] = {
      {"lone lead byte at the end", GbkToUtf8("A\xB2"), "A?"},
      {"lead byte before a blank",
       GbkToUtf8("\xB2"
                 " 1"),
       "? 1"},
      {"0xFF",
       GbkToUtf8("\xFF"
                 "B"),
       "?B"},
      {"unmapped pair is one mark",
       GbkToUtf8("\xFE\xFE"
                 "C"),
       "?C"},
      {"character outside GBK", Utf8ToGbk("a😀b"), "a?b"},
      {"broken UTF-8",
       Utf8ToGbk("a\xE8\x8F"
                 "b"),
       "a?b"},
      {"lone surrogate",
       Utf16leToUtf8("\x00\xD8"
                     "a\0"s),
       "?a"},
      {"odd UTF-16 length", Utf16leToUtf8("a\0b"s), "a?"},
      {"UTF-16 target gets a UTF-16 mark", GbkToUtf16le("\xFF"), "?\0"s},
      {"empty", GbkToUtf8(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, c.expected) << c.name;
}

TEST(GbkConvert, LongTextGrowsTheBuffer) {
  std::string gbk;
  for (int i = 0; i < 5000; ++i) gbk += kCaiPin + "x";
  const std::string utf8 = GbkToUtf8(gbk);
  EXPECT_EQ(utf8.size(), 5000u * 7);
  EXPECT_EQ(Utf8ToGbk(utf8), gbk);
}

// ASCII runs are copied and only the bytes between them are converted: cutting the text there must give
// what converting each character alone gives, whatever sits next to an ASCII byte (a trail byte in the
// ASCII range, a lone lead byte, 0x80, 0xFF, an unmapped pair).
TEST(GbkConvert, MixedTextConvertsAsItsCharactersDo) {
  const std::string pieces[] = {"a",    "<x>",  " ",        kCaiPin,    "\x81\x40", "\x81\x7E", "\xB2",
                                "\x80", "\xFF", "\xFE\xFE", "\xA1\xA1", "0",        "\xB2\x41"};
  std::uint32_t seed = 7;
  for (int round = 0; round < 300; ++round) {
    std::string gbk;
    for (int i = 0; i < 12; ++i) {
      seed = seed * 1103515245u + 12345u;
      gbk += pieces[(seed >> 16) % std::size(pieces)];
    }
    std::string expected;
    for (std::size_t pos = 0; pos < gbk.size();) {
      const std::size_t length = GbkCharLength(gbk, pos);
      expected += GbkToUtf8(gbk.substr(pos, length));
      pos += length;
    }
    ASSERT_EQ(GbkToUtf8(gbk), expected) << round;
    const std::string utf8 = "a" + expected + "b";
    ASSERT_EQ(Utf8ToGbk(utf8), "a" + Utf8ToGbk(expected) + "b") << round;
  }
}

TEST(GbkConvert, EachThreadHasItsOwnConverter) {
  std::string results[4];
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = std::thread([&results, i] {
      for (int n = 0; n < 200; ++n) results[i] = GbkToUtf8(Utf8ToGbk("宫保鸡丁" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i], "宫保鸡丁" + std::to_string(i));
}

TEST(GbkBytes, CharacterLength) {
  EXPECT_EQ(GbkCharLength(kCaiPin, 0), 2u);
  EXPECT_EQ(GbkCharLength("\xB2\x7F", 0), 1u);  // 0x7F is never a trail byte
  EXPECT_EQ(GbkCharLength("\xB2\x3F", 0), 1u);
  EXPECT_EQ(GbkCharLength("\x80\x40", 0), 1u);  // 0x80 is never a lead byte
  EXPECT_EQ(GbkCharLength("\xB2", 0), 1u);
  EXPECT_EQ(GbkCharLength("a", 1), 0u);
}

TEST(GbkBytes, PrefixNeverSplitsACharacter) {
  // "A菜品B": the trail byte of 品 (B7) would look like a lead byte if read out of step.
  const std::string text = "A" + kCaiPin + "B";
  struct Case {
    std::size_t width;
    std::string expected;
  };
  const Case cases[] = {{0, ""},          {1, "A"},           {2, "A"},  {3, "A\xB2\xCB"},
                        {4, "A\xB2\xCB"}, {5, "A" + kCaiPin}, {6, text}, {99, text}};
  for (const Case& c : cases) EXPECT_EQ(GbkPrefix(text, c.width), c.expected) << c.width;
  // A trail byte in the ASCII range (@ = 0x40) stays with its lead byte.
  EXPECT_EQ(GbkPrefix("\x81@x", 1), "");
}

TEST(GbkBytes, SubstrDropsStraddlingPairs) {
  const std::string text = "A" + kCaiPin + "B";  // bytes: A B2 CB C6 B7 B
  struct Case {
    std::size_t from, count;
    std::string expected;
  };
  const Case cases[] = {
      {0, 6, text},
      {1, 2, "\xB2\xCB"},
      {2, 2, ""},
      {2, 3, "\xC6\xB7"},
      {1, 3, "\xB2\xCB"},
      {3, 3,
       "\xC6\xB7"
       "B"},
      {5, 1, "B"},
      {6, 4, ""},
      {0, std::string::npos, text},
      {9, 1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GbkSubstr(text, c.from, c.count), c.expected) << c.from << "," << c.count;
}

TEST(GbkBytes, Padding) {
  EXPECT_EQ(GbkPadRight("A" + kCaiPin, 4), "A\xB2\xCB ");
  EXPECT_EQ(GbkPadRight("ab", 5, '0'), "ab000");
  EXPECT_EQ(GbkPadLeft("7", 3, '0'), "007");
  EXPECT_EQ(GbkPadLeft(kCaiPin, 3), " \xB2\xCB");
  EXPECT_EQ(GbkPadRight("", 0), "");
}

TEST(GbkBytes, CutForLogKeepsWholeCharactersAndTellsTheSize) {
  EXPECT_EQ(CutForLog("short", 8), "short");
  EXPECT_EQ(CutForLog("abcdefghij", 4), "abcd ...(10 bytes)");
  EXPECT_EQ(CutForLog("abc" + kCaiPin + "xyz", 4), "abc ...(10 bytes)");  // no half character
  EXPECT_EQ(CutForLog(std::string(10000, 'g')).size(),
            kMaxQuotedBytes + std::string(" ...(10000 bytes)").size());
}

TEST(GbkBytes, Trimming) {
  EXPECT_EQ(TrimBytes("\t \x01"
                      "ab c\r\n "),
            "ab c");
  EXPECT_EQ(TrimRightBytes("  " + kCaiPin + "  "), "  " + kCaiPin);
  EXPECT_EQ(TrimBytes(" \x1F "), "");
}

TEST(GbkBytes, CaseFoldingTouchesAsciiOnly) {
  // 0x81 0x61 is one character whose trail byte happens to be 'a'.
  const std::string text =
      "ab\x81"
      "aZ";
  EXPECT_EQ(GbkUpper(text),
            "AB\x81"
            "aZ");
  EXPECT_EQ(GbkLower(text),
            "ab\x81"
            "az");
  EXPECT_TRUE(EqualsNoCase("t1.txt", "T1.TXT"));
  EXPECT_FALSE(
      EqualsNoCase("\x81"
                   "a",
                   "\x81"
                   "A"));
  EXPECT_FALSE(EqualsNoCase("ab", "abc"));
}

TEST(GbkText, BlankControlBytesBlanksEveryControlByteButNoCharacter) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"a\r\nb\tc", "a  b c"},
      {std::string_view("x\0y", 3), "x y"},
      // DEL is a control byte too; it never stands inside a two-byte character (0x7F is no trail byte).
      {"a\x7F"
       "b",
       "a b"},
      {"\x81\x7F", "\x81 "},
      {"\xB2\xCB\xC6\xB7", "\xB2\xCB\xC6\xB7"},  // 菜品
      {"~\x80\xFF", "~\x80\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(BlankControlBytes(c.in), c.out);
}

TEST(GbkText, Utf16leTextSkipsTheMarkOrALeadingZeroAndAnOddLastByte) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view in;
    bool zero_lead;
    std::string_view out;
  } cases[] = {
      {"\xFF\xFE"
       "a\0"sv,
       false, "a\0"sv},
      {"\xFF\xFE"
       "a\0"sv,
       true, "a\0"sv},
      {"\0a\0b\0"sv, true, "a\0b\0"sv},
      {"\0N"sv, false, "\0N"sv},  // U+4E00 starts with a zero byte: kept unless the sender's rule says so
      {"a\0b"sv, false, "a\0"sv},
      {"\xFF"sv, false, ""sv},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16leText(c.in, c.zero_lead), c.out);
}

}  // namespace
}  // namespace shared
