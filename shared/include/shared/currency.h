// Money and quantities as the tables and replies carry them: a 64-bit count of ten-thousandths.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared {

class Currency {
 public:
  static constexpr std::int64_t kScale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromTenThousandths(std::int64_t units) { return Currency(units); }
  // Whole amounts; nullopt when the value does not fit.
  static std::optional<Currency> FromInteger(std::int64_t whole);

  // Decimal text: blanks and control bytes around it, an optional sign, digits with at most one point
  // ("12", "12.5", "-.5", "3."). Decimals beyond the fourth are rounded half away from zero. nullopt for
  // anything else (thousands separators, exponents, empty text) and for values that do not fit.
  static std::optional<Currency> Parse(std::string_view text);
  static Currency ParseOr(std::string_view text, Currency fallback);
  static Currency ParseOr(std::string_view text) { return ParseOr(text, Currency()); }

  constexpr std::int64_t ten_thousandths() const { return units_; }

  // Up to four decimals without trailing zeros and without a thousands separator: "12.5", "8", "-0.5".
  std::string ToString() const;
  // Exactly `decimals` (0..4) decimals, rounded half away from zero: "12.50".
  std::string ToFixed(int decimals) const;

  // Arithmetic that refuses to overflow.
  std::optional<Currency> Plus(Currency other) const;
  std::optional<Currency> Minus(Currency other) const;
  std::optional<Currency> Times(std::int64_t factor) const;
  // This value divided by `divisor`, rounded half away from zero to four decimals; nullopt for 0.
  std::optional<Currency> DividedBy(Currency divisor) const;

  constexpr auto operator<=>(const Currency&) const = default;

 private:
  constexpr explicit Currency(std::int64_t units) : units_(units) {}
  std::int64_t units_ = 0;
};

}  // namespace shared
