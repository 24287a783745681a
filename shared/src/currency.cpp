/*
 * Money as a whole number of ten-thousandths, so that sums carry no binary rounding. Arithmetic
 * widens to 128 bits, computes there and comes back through Narrow, which turns a result outside
 * 64 bits into nullopt instead of letting it wrap. Parsing, ToFixed and division round halves away
 * from zero.
 */
#include "shared/currency.h"

#include <limits>

#include "shared/gbk.h"

namespace shared {

namespace {

using Wide = __int128;
constexpr int kDecimals = 4;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Stops the digit loop long before a 128-bit value could overflow.
constexpr Wide kParseLimit = static_cast<Wide>(kMax) * 10;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::int64_t> Narrow(Wide value) {
  if (value > kMax || value < kMin) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::int64_t Pow10(int n) {
  std::int64_t result = 1;
  while (n-- > 0) result *= 10;
  return result;
}

// The zeros in front matter for fractions: 500 ten-thousandths must read "0500", not "500".
std::string Digits(unsigned long long value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return text;
}

// The magnitude in ten-thousandths of "digits[.digits]", rounded at the fifth decimal.
std::optional<Wide> ParseMagnitude(std::string_view text) {
  Wide whole = 0;
  std::size_t pos = 0;
  bool any_digit = false;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    whole = whole * 10 + (text[pos] - '0');
    // Checked after each digit, so a long run of digits ends here. The exact 64-bit check follows
    // in Narrow, once the scale and sign are applied.
    if (whole > kParseLimit) return std::nullopt;
    any_digit = true;
  }
  Wide fraction = 0;
  bool round_up = false;
  if (pos < text.size() && text[pos] == '.') {
    int decimals = 0;
    // The first four decimals count, the fifth only decides the rounding, and later ones just have
    // to be digits. "12.34567" gives 123456 + 1 = 123457.
    for (++pos; pos < text.size() && IsDigit(text[pos]); ++pos, ++decimals) {
      if (decimals < kDecimals) fraction = fraction * 10 + (text[pos] - '0');
      if (decimals == kDecimals) round_up = text[pos] >= '5';
      any_digit = true;
    }
    // Fills up short fractions: "1.5" has the fraction 5, which becomes 5000.
    for (; decimals < kDecimals; ++decimals) fraction *= 10;
  }
  // Refuses trailing characters and a lone "."; ".5" and "5." pass. The rounding unit is added to
  // the whole sum, so "0.99995" carries over to 1.
  if (pos != text.size() || !any_digit) return std::nullopt;
  return whole * Currency::kScale + fraction + (round_up ? 1 : 0);
}

}  // namespace

std::optional<Currency> Currency::FromInteger(std::int64_t whole) {
  const auto units = Narrow(static_cast<Wide>(whole) * kScale);
  if (!units) return std::nullopt;
  return Currency(*units);
}

std::optional<Currency> Currency::Parse(std::string_view text) {
  text = TrimBytes(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::optional<Wide> magnitude = ParseMagnitude(text);
  if (!magnitude) return std::nullopt;
  // The sign goes on before narrowing, because the lowest 64-bit value has no positive
  // counterpart.
  const auto units = Narrow(negative ? -*magnitude : *magnitude);
  if (!units) return std::nullopt;
  return Currency(*units);
}

Currency Currency::ParseOr(std::string_view text, Currency fallback) {
  return Parse(text).value_or(fallback);
}

std::string Currency::ToString() const {
  // Widened first, since negating the lowest 64-bit value would overflow.
  const Wide value = units_;
  const auto magnitude = static_cast<unsigned long long>(value < 0 ? -value : value);
  std::string text = (units_ < 0 ? "-" : "") + std::to_string(magnitude / kScale);
  if (const unsigned long long fraction = magnitude % kScale; fraction != 0) {
    // 120500 units leave the fraction 500, padded to "0500" and stripped to "05", which gives
    // "12.05".
    std::string decimals = Digits(fraction, kDecimals);
    decimals.erase(decimals.find_last_not_of('0') + 1);
    text += "." + decimals;
  }
  return text;
}

std::string Currency::ToFixed(int decimals) const {
  decimals = decimals < 0 ? 0 : (decimals > kDecimals ? kDecimals : decimals);
  const Wide value = units_;
  const Wide step = Pow10(kDecimals - decimals);
  // Half a step is added to the magnitude: 1.005 at two decimals is (10050 + 50) / 100 = 101,
  // shown as "1.01".
  const Wide rounded = ((value < 0 ? -value : value) + step / 2) / step;
  const Wide shown_scale = Pow10(decimals);
  // No minus sign for a value that rounds to zero: -0.004 at two decimals gives "0.00".
  std::string text = (units_ < 0 && rounded != 0) ? "-" : "";
  text += std::to_string(static_cast<unsigned long long>(rounded / shown_scale));
  if (decimals > 0) text += "." + Digits(static_cast<unsigned long long>(rounded % shown_scale), decimals);
  return text;
}

std::optional<Currency> Currency::Plus(Currency other) const {
  const auto units = Narrow(static_cast<Wide>(units_) + other.units_);
  if (!units) return std::nullopt;
  return Currency(*units);
}

std::optional<Currency> Currency::Minus(Currency other) const {
  const auto units = Narrow(static_cast<Wide>(units_) - other.units_);
  if (!units) return std::nullopt;
  return Currency(*units);
}

std::optional<Currency> Currency::Times(std::int64_t factor) const {
  const auto units = Narrow(static_cast<Wide>(units_) * factor);
  if (!units) return std::nullopt;
  return Currency(*units);
}

std::optional<Currency> Currency::DividedBy(Currency divisor) const {
  if (divisor.units_ == 0) return std::nullopt;
  // Both operands carry the scale and it would cancel out, so the numerator gets it once more: 2 /
  // 3 is 200000000 / 30000 = 6666, remainder 20000.
  const Wide numerator = static_cast<Wide>(units_) * kScale;
  const Wide denominator = divisor.units_;
  Wide quotient = numerator / denominator;
  const Wide remainder = numerator % denominator;
  const Wide twice = 2 * (remainder < 0 ? -remainder : remainder);
  // Division cuts toward zero, so half a divisor or more moves the result one unit outward: 6666
  // becomes 6667. The sign comes from the operands, since a quotient of 0 has none.
  if (twice >= (denominator < 0 ? -denominator : denominator))
    quotient += ((numerator < 0) != (denominator < 0)) ? -1 : 1;
  const auto units = Narrow(quotient);
  if (!units) return std::nullopt;
  return Currency(*units);
}

}  // namespace shared
