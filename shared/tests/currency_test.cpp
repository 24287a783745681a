/*
 * Checks Currency, a fixed-point amount held as a 64-bit count of ten-thousandths. The tests cover
 * parsing, printing and arithmetic, with emphasis on rounding and on both ends of the range.
 * Operations that can fail return an optional, so refusal is tested as an absent value.
 */
#include "shared/currency.h"

#include <gtest/gtest.h>

#include <limits>

namespace shared {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Digits past the fourth decimal round half away from zero: 0.00005 is half a unit and gives 1,
// while 1.23456789 is 12345.6789 units and gives 12346. The negative limit is one unit larger in
// magnitude than the positive one, so it cannot be parsed as a positive number and then negated.
TEST(CurrencyTest, ParseAcceptsDecimalText) {
  struct Case {
    const char* text;
    std::int64_t units;
  };
  const Case cases[] = {
      {"12", 120000},
      {"12.5", 125000},
      {"  38.00 ", 380000},
      {"-0.5", -5000},
      {"+3", 30000},
      {"-.5", -5000},
      {"3.", 30000},
      {"0.00004", 0},
      {"0.00005", 1},
      {"-0.00005", -1},
      {"1.23456789", 12346},
      {"\t7\r\n", 70000},
      {"922337203685477.5807", kMax},
      {"-922337203685477.5808", kMin},
  };
  for (const Case& c : cases) {
    const auto value = Currency::Parse(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->ten_thousandths(), c.units) << c.text;
  }
}

// The two long decimals lie one unit beyond each limit. Blanks are allowed around the number but
// not after its sign.
TEST(CurrencyTest, ParseRefusesOtherTextAndValuesThatDoNotFit) {
  for (const char* text :
       {"", " ", ".", "-", "+-1", "1,000", "1e3", "12a", "1.2.3", "- 1", "922337203685477.5808",
        "-922337203685477.5809", "99999999999999999999999999999999"}) {
    EXPECT_FALSE(Currency::Parse(text)) << text;
  }
  EXPECT_EQ(Currency::ParseOr("abc"), Currency());
}

TEST(CurrencyTest, TextWithoutTrailingZeros) {
  struct Case {
    std::int64_t units;
    const char* text;
  };
  const Case cases[] = {{0, "0"},
                        {10000, "1"},
                        {-10000, "-1"},
                        {-5000, "-0.5"},
                        {125000, "12.5"},
                        {1, "0.0001"},
                        {123456, "12.3456"},
                        {kMin, "-922337203685477.5808"},
                        {kMax, "922337203685477.5807"}};
  for (const Case& c : cases) EXPECT_EQ(Currency::FromTenThousandths(c.units).ToString(), c.text) << c.units;
}

// 125050 units are 12.505, a tie that goes to 12.51. A small negative amount that rounds to zero
// loses its minus sign.
TEST(CurrencyTest, FixedDecimalsRoundHalfAwayFromZero) {
  EXPECT_EQ(Currency::FromTenThousandths(125000).ToFixed(2), "12.50");
  EXPECT_EQ(Currency::FromTenThousandths(125050).ToFixed(2), "12.51");
  EXPECT_EQ(Currency::FromTenThousandths(-125050).ToFixed(2), "-12.51");
  EXPECT_EQ(Currency::FromTenThousandths(-49).ToFixed(2), "0.00");
  EXPECT_EQ(Currency::FromTenThousandths(15000).ToFixed(0), "2");
  EXPECT_EQ(Currency::FromTenThousandths(kMax).ToFixed(2), "922337203685477.58");
}

TEST(CurrencyTest, ArithmeticRefusesOverflow) {
  const Currency one = *Currency::FromInteger(1);
  EXPECT_EQ(one.Times(3)->ToString(), "3");
  EXPECT_EQ(one.Plus(*Currency::Parse("0.5"))->ToString(), "1.5");
  EXPECT_EQ(one.Minus(*Currency::Parse("1.5"))->ToString(), "-0.5");
  EXPECT_FALSE(Currency::FromTenThousandths(kMax).Plus(Currency::FromTenThousandths(1)));
  EXPECT_FALSE(Currency::FromTenThousandths(kMin).Minus(Currency::FromTenThousandths(1)));
  // kMax / 2 + 1 is 2^62, so doubling it gives 2^63, just one above the maximum.
  EXPECT_FALSE(Currency::FromTenThousandths(kMax / 2 + 1).Times(2));
  // The integer itself fits, but scaling it by 10000 does not.
  EXPECT_FALSE(Currency::FromInteger(kMax / 1000));
}

// 20 / 3 is 6.66666..., which rounds up to 6.6667; the negative quotient mirrors it.
TEST(CurrencyTest, DivisionRoundsToFourDecimals) {
  const auto ten = *Currency::Parse("10");
  EXPECT_EQ(ten.DividedBy(*Currency::Parse("3"))->ToString(), "3.3333");
  EXPECT_EQ(Currency::Parse("20")->DividedBy(*Currency::Parse("3"))->ToString(), "6.6667");
  EXPECT_EQ(Currency::Parse("-20")->DividedBy(*Currency::Parse("3"))->ToString(), "-6.6667");
  EXPECT_EQ(ten.DividedBy(*Currency::Parse("0.5"))->ToString(), "20");
  EXPECT_FALSE(ten.DividedBy(Currency()));
  // Dividing by 0.0001 multiplies by 10000, which overflows here and is refused just like the zero
  // divisor above.
  EXPECT_FALSE(Currency::FromTenThousandths(kMax).DividedBy(*Currency::Parse("0.0001")));
}

}  // namespace
}  // namespace shared
