/*
 * Checks the number conversions against fixed tables and against std::to_chars and
 * std::from_chars. Decimal text goes through read_decimal, which fills a Decimal digit by digit
 * and hands it to decimal_to_double; the double then goes through float_text, and the result is
 * compared with reference_float_text, which lays out to_chars's digits on its own. The random
 * engines have fixed seeds, so runs with the same count see the same values. The random tests
 * count their mismatches and fail once at the end with the first few, instead of once per value.
 */
#include "number_text.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace orvelta {
namespace {

// Plain range test, independent of the locale; std::isdigit would also need a cast for negative
// chars.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The value of [-]digits[.digits][(e|E)[+|-]digits], with the digits handed
// to a Decimal one at a time as the config reader hands them.
std::optional<double> read_decimal(std::string_view text) {
  std::size_t i = 0;
  // The sign is taken from the text and passed on separately, because the digits of "-0" alone
  // cannot carry it.
  const bool positive = text.empty() || text[0] != '-';
  if (!positive) {
    ++i;
  }
  Decimal d;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    d.add_integer_digit(text[i]);
  }
  // For "0.00012e4" the three zeros after the point only lower scale to -3, then the digits 1 and
  // 2 bring it to -5; with exponent 4 the value is 12 x 10^-1, or 1.2.
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      d.add_fraction_digit(text[i]);
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    // Must be read before the sign is skipped below, since i then points at the first exponent
    // digit.
    const bool negative_exponent = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // No overflow check is made: the exponents in these tests have at most three digits.
      exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative_exponent) {
      exponent = -exponent;
    }
  }
  // Catches a row with a typing error: the scan stops at the first character it cannot place, so i
  // falls short of the end.
  EXPECT_EQ(i, text.size()) << "not a number: " << text;
  return decimal_to_double(d, exponent, positive);
}

// `value` written with 17 significant digits, which read back exactly.
std::string seventeen_digits(double value) {
  char text[64];
  // Precision 16 counts the digits after the point, and one stands before it: 0.1 becomes
  // 1.0000000000000001e-01.
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 16);
  EXPECT_EQ(ec, std::errc());
  // to_chars writes no terminating null, so the string is built from the range it filled.
  return {text, end};
}

// Test names from the rows' names, which are identifiers.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

struct FloatTextCase {
  const char* name;
  double value;
  std::string_view expected;
};

// GoogleTest finds this by the argument's namespace and shows the row by its text instead of its
// raw bytes.
void PrintTo(const FloatTextCase& c, std::ostream* out) {
  *out << c.expected;
}

// Neighbouring rows sit on both sides of the two layout limits, 0.00001 against 1e-6 and 1e15
// against 1e16, so a limit that moves by one fails a named row.
const FloatTextCase kFloatTextCases[] = {
    {"zero", 0.0, "0.0"},
    {"negative_zero", -0.0, "-0.0"},
    {"integer", 3.0, "3.0"},
    {"integer_with_zeros", 100.0, "100.0"},
    {"half", 1.5, "1.5"},
    {"negative_half", -3.5, "-3.5"},
    {"point_and_digits_on_both_sides", 1234.5678, "1234.5678"},
    {"tenth", 0.1, "0.1"},
    {"tenth_plus_fifth", 0.1 + 0.2, "0.30000000000000004"},
    {"ten_thousandth", 0.0001, "0.0001"},
    {"hundred_thousandth_last_with_a_point", 0.00001, "0.00001"},
    {"millionth_first_with_an_exponent", 1e-6, "1e-6"},
    {"ten_to_the_minus_seven", 1e-7, "1e-7"},
    {"ten_to_the_15_last_with_a_point", 1e15, "1000000000000000.0"},
    {"ten_to_the_16_first_with_an_exponent", 1e16, "1e16"},
    {"ten_to_the_20", 1e20, "1e20"},
    {"ten_to_the_23", 1e23, "1e23"},
    {"nine_digits", 123456789.0, "123456789.0"},
    {"two_to_the_53", 9007199254740992.0, "9007199254740992.0"},
    {"two_to_the_64", 18446744073709551616.0, "1.8446744073709552e19"},
    {"minus_two_to_the_63", -9223372036854775808.0, "-9.223372036854776e18"},
    {"large_with_two_digits", 1.5e300, "1.5e300"},
    {"largest", DBL_MAX, "1.7976931348623157e308"},
    {"smallest_normal", DBL_MIN, "2.2250738585072014e-308"},
    {"smallest_subnormal", DBL_TRUE_MIN, "5e-324"},
};

class FloatTextTable : public testing::TestWithParam<FloatTextCase> {};

TEST_P(FloatTextTable, Text) {
  EXPECT_EQ(float_text(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FloatTextTable, testing::ValuesIn(kFloatTextCases),
                         row_name<FloatTextCase>);

// The text is a std::string, not a view, because some rows are put together at run time and must
// own their characters.
struct DecimalCase {
  const char* name;
  std::string text;
  std::optional<double> expected;  // nothing: too large for a double
};

void PrintTo(const DecimalCase& c, std::ostream* out) {
  *out << (c.text.size() <= 40 ? c.text : c.text.substr(0, 40) + "...");
}

// Past kMaxDigits only whether a dropped digit is nonzero counts: this
// halfway number, then zeros up to the kept length, then `last`.
std::string halfway_then(char last) {
  // The number has 16 digits, so the zeros fill the Decimal to exactly kMaxDigits and `last` is
  // the first digit dropped.
  std::string text = "9007199254740993.";
  text.append(Decimal::kMaxDigits - 16, '0');
  text += last;
  return text;
}

const DecimalCase kDecimalCases[] = {
    {"zero", "0", 0.0},
    {"negative_zero", "-0", -0.0},
    {"negative_zero_with_a_fraction", "-0.000", -0.0},
    {"zero_with_a_huge_exponent", "0e999", 0.0},
    {"tenth", "0.1", 0.1},
    {"tenth_with_many_digits", "0.1000000000000000055511151231257827", 0.1},
    {"fraction_and_exponent", "123456.789e3", 123456789.0},
    {"leading_fraction_zeros", "0.00012e4", 1.2},
    {"upper_case_exponent_with_plus", "25E+1", 250.0},
    {"halfway_ties_to_even_below", "9007199254740993", 9007199254740992.0},
    {"halfway_ties_to_even_above", "9007199254740995", 9007199254740996.0},
    {"just_above_halfway", "9007199254740993.00000000000000000000000001", 9007199254740994.0},
    {"halfway_then_dropped_zeros", halfway_then('0'), 9007199254740992.0},
    {"halfway_then_dropped_nonzero", halfway_then('1'), 9007199254740994.0},
    {"long_integer", "1" + std::string(308, '0'), 1e308},
    {"largest", "1.7976931348623157e308", DBL_MAX},
    {"rounds_down_to_largest", "1.7976931348623158e308", DBL_MAX},
    {"rounds_up_past_largest", "1.7976931348623159e308", std::nullopt},
    {"too_large", "1e400", std::nullopt},
    {"too_large_negative", "-2e308", std::nullopt},
    {"too_long_integer", "1" + std::string(400, '0'), std::nullopt},
    {"smallest_subnormal", "5e-324", DBL_TRUE_MIN},
    {"rounds_up_to_smallest_subnormal", "3e-324", DBL_TRUE_MIN},
    {"rounds_down_to_zero", "2e-324", 0.0},
    {"far_too_small", "1e-400", 0.0},
    {"far_too_small_negative", "-1e-400", -0.0},
};

// Exact: 17 digits and the sign of a zero.
std::string exact(std::optional<double> value) {
  // Text is compared because -0.0 == 0.0 holds for doubles and would hide a lost sign. A missing
  // value gets a text no number can have.
  return value ? seventeen_digits(*value) : "too large";
}

class DecimalToDoubleTable : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalToDoubleTable, Value) {
  EXPECT_EQ(exact(read_decimal(GetParam().text)), exact(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Table, DecimalToDoubleTable, testing::ValuesIn(kDecimalCases),
                         row_name<DecimalCase>);

// ---------------------------------------------------------------------------
// Against std::from_chars and std::to_chars.

// How many random values to check: `optimised` in an optimised build,
// `slow` in an unoptimised or sanitised one; ORVELTA_FLOAT_CHECKS sets the
// count for a longer run.
int random_checks(int optimised, int slow) {
  // The variable wins in each kind of build. Text that is not a number makes atoi return 0, which
  // leaves ShortestDigitsMatchToChars its fixed values and ParsingMatchesFromChars none.
  if (const char* text = std::getenv("ORVELTA_FLOAT_CHECKS")) {
    return std::atoi(text);
  }
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
  (void)optimised;
  return slow;
#else
  (void)slow;
  return optimised;
#endif
}
// Counts draws, not checks: a draw without a finite upper neighbour is skipped, and each one kept
// gives three texts.
constexpr int kMidpoints = 1'000;

// float_text's layout of std::to_chars's shortest digits: 3.0, 0.0001, 1e20,
// 1.8446744073709552e19.
std::string reference_float_text(double value) {
  if (value == 0) {
    // signbit is needed because -0.0 < 0 is false.
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  char sci[64];
  // Without a precision argument to_chars gives the fewest digits that read back, unlike the call
  // in seventeen_digits.
  const auto [sci_end, ec] =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  EXPECT_EQ(ec, std::errc());
  std::string_view text(sci, static_cast<std::size_t>(sci_end - sci));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  // Moving the point before the first digit adds one to the exponent: 1.2345678e+03 gives digits
  // 12345678 and k = 4. atoi accepts the plus sign.
  const int k = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;  // 0.digits x 10^k
  const int n = static_cast<int>(digits.size());
  // Up to 16 digits before the point are written out: 1e15 has k = 16 and becomes 1, fifteen zeros
  // and ".0", while 1e16 has k = 17 and takes an exponent. With n = 8 and k = 4 the digits split
  // into 1234.5678.
  if (k > 0 && k <= 16) {
    if (n <= k) {
      out += digits + std::string(static_cast<std::size_t>(k - n), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(k)) + "." +
             digits.substr(static_cast<std::size_t>(k));
    }
  } else if (k > -5 && k <= 0) {
    // -k zeros follow the point: 0.00001 has k = -4 and gets four, while 1e-6 has k = -5 and goes
    // to the exponent form.
    out += "0." + std::string(static_cast<std::size_t>(-k), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (n > 1) {
      out += "." + digits.substr(1);
    }
    // Going through the integer drops the plus sign and padding that to_chars writes, so 1e-06
    // becomes 1e-6.
    out += "e" + std::to_string(k - 1);
  }
  return out;
}

// `number` read as the config reader reads a float, and printed again.
std::string read_back(std::string_view number) {
  const std::optional<double> value = read_decimal(number);
  // ParsingMatchesFromChars expects this same text for numbers that are too large, so the two must
  // change together.
  return value ? float_text(*value) : "number out of range";
}

// Counts mismatches and keeps the first few to show.
struct Mismatches {
  int count = 0;
  std::string shown;
  void check(std::string_view input, const std::string& got, const std::string& expected) {
    if (got != expected) {
      // The count goes on past ten, so the failure message gives the full total while its examples
      // stay short.
      if (++count <= 10) {
        shown += std::string(input) + ": got \"" + got + "\", expected \"" + expected + "\"\n";
      }
    }
  }
};

// Both directions are under test at once: each value is written with 17 digits, read by
// decimal_to_double and printed by float_text. A mismatch may therefore come from either function.
TEST(NumberTextFloats, ShortestDigitsMatchToChars) {
  std::vector<double> values;
  const auto add_with_neighbours = [&values](double v) {
    for (const double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
      // Drops the infinity above DBL_MAX and the zero below the smallest subnormal; the rest go in
      // with both signs.
      if (std::isfinite(w) && w != 0) {
        values.push_back(w);
        values.push_back(-w);
      }
    }
  };
  // Covers each power of two a double can hold. The gap below a power of two is half the gap above
  // it for normal numbers, which makes shortest digits easiest to get wrong there.
  for (int e = -1074; e <= 1023; ++e) {
    add_with_neighbours(std::ldexp(1.0, e));
  }
  for (int e = -323; e <= 308; ++e) {
    const std::string text = "1e" + std::to_string(e);
    // from_chars leaves its output alone on failure, and the lambda would drop this zero.
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    add_with_neighbours(v);
  }
  for (const double v : {5e-324, DBL_TRUE_MIN, DBL_MIN, DBL_MAX, DBL_EPSILON, 0.1, 0.2, 0.3, 1e23,
                         9007199254740993.0, 9007199254740991.0, 18446744073709551616.0,
                         9.223372036854776e18, 1.5e300, 2.2250738585072011e-308, 4.35e-322}) {
    add_with_neighbours(v);
  }
  for (int i = 1; i <= 100'000; ++i) {
    values.push_back(i);
  }
  for (int i = 1; i <= 10'000; ++i) {
    values.push_back(i * DBL_TRUE_MIN);  // subnormals with few bits
  }
  std::mt19937_64 random(0x0c0ffee5eed);
  const std::size_t fixed = values.size();
  // Only finite values count towards the total; infinities and NaNs are drawn again. Random bits
  // spread the values over the whole exponent range.
  while (values.size() < fixed + static_cast<std::size_t>(random_checks(1'850'000, 50'000))) {
    const double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) {
      values.push_back(v);
    }
  }
  Mismatches mismatches;
  for (const double v : values) {
    const std::string input = seventeen_digits(v);
    mismatches.check(input, read_back(input), reference_float_text(v));
  }
  EXPECT_EQ(mismatches.count, 0) << "of " << values.size() << "\n" << mismatches.shown;
}

// Builds random number texts and compares the value read with that of from_chars. Since from_chars
// reports too large and too small with the same error, `lead` tracks the magnitude to tell which
// result to expect.
TEST(NumberTextFloats, ParsingMatchesFromChars) {
  std::mt19937_64 random(0x5eed0f10a7);
  const auto digit = [&random](char first) {
    // Picks from `first` to '9' evenly: ten choices from '0', nine from '1'.
    return static_cast<char>(first +
                             static_cast<int>(random() % static_cast<unsigned>('9' - first + 1)));
  };
  Mismatches mismatches;
  const int count = random_checks(300'000, 50'000);
  for (int i = 0; i < count; ++i) {
    // [-](0.ddd | d[ddd][.ddd])[e[+-]x]: 1 to 40 digits, exponent -350..350.
    std::string text = random() % 2 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 40);
    // The number of digits before the point: 0 gives the "0.ddd" form, and a value equal to
    // `digits` gives no point at all.
    const int point = static_cast<int>(random() % static_cast<unsigned>(digits + 1));
    int lead = 0;  // the value is about 10^lead, or zero when lead is INT_MIN
    if (point == 0) {
      text += "0.";
      lead = INT_MIN;
      for (int j = 0; j < digits; ++j) {
        text += digit('0');
        if (lead == INT_MIN && text.back() != '0') {
          // For 0.004 the first nonzero digit is at j = 2, so lead is -3.
          lead = -j - 1;
        }
      }
    } else {
      lead = point - 1;
      // A nonzero first digit keeps lead exact: 12.345 has point = 2 and lead = 1.
      text += digit('1');
      for (int j = 1; j < digits; ++j) {
        if (j == point) {
          text += '.';
        }
        text += digit('0');
      }
    }
    if (point == digits || random() % 8 != 0) {
      // An exponent, also wherever there is no point, so the number is a float.
      const int exponent = static_cast<int>(random() % 701) - 350;
      const std::string signs[] = {"", "+", "-"};
      text += random() % 2 == 0 ? "e" : "E";
      text += exponent < 0 ? "-" : signs[random() % 2];
      text += std::to_string(std::abs(exponent));
      // Adding to INT_MIN would destroy the mark for zero, and zero stays zero with any exponent.
      if (lead != INT_MIN) {
        lead += exponent;
      }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    ASSERT_EQ(end, text.data() + text.size()) << text;
    std::string expected;
    // Out of range means far from 10^0, so the sign of lead is enough: "-3.1e-340" has lead -340
    // and must read as -0.0.
    if (ec == std::errc::result_out_of_range) {
      ASSERT_NE(lead, INT_MIN) << text;
      expected =
          lead > 0 ? "number out of range" : reference_float_text(text[0] == '-' ? -0.0 : 0.0);
    } else {
      ASSERT_EQ(ec, std::errc()) << text;
      expected = reference_float_text(value);
    }
    mismatches.check(text, read_back(text), expected);
  }
  EXPECT_EQ(mismatches.count, 0) << "of " << count << "\n" << mismatches.shown;
}

// Exactly halfway between two neighbouring doubles, and just above and just
// below, with many more digits than the reader keeps.
TEST(NumberTextFloats, LongHalfwayNumbersMatchFromChars) {
  std::mt19937_64 random(0x4a1f3a7);
  Mismatches mismatches;
  for (int i = 0; i < kMidpoints; ++i) {
    // The shift clears the sign bit, so nextafter towards HUGE_VAL gives the neighbour of larger
    // magnitude.
    double low = std::bit_cast<double>(random() >> 1);
    if (!std::isfinite(low) || !std::isfinite(std::nextafter(low, HUGE_VAL))) {
      continue;
    }
    if (i % 4 == 0) {
      low = std::ldexp(low, -1000);  // subnormals too
    }
    // The midpoint needs one significand bit more than a double has, 54 in all; in plain double it
    // would round to one of the neighbours.
    const long double halfway =
        (static_cast<long double>(low) + std::nextafter(low, HUGE_VAL)) / 2;  // exact
    char exact[1200];
    const int length = std::snprintf(exact, sizeof exact, "%.1000Le", halfway);
    ASSERT_GT(length, 0);
    ASSERT_LT(length, static_cast<int>(sizeof exact));
    const std::string_view whole(exact, static_cast<std::size_t>(length));
    const std::size_t e = whole.find('e');
    std::string mantissa(whole.substr(0, e));
    const std::string exponent(whole.substr(e));
    // Removing the zeros that fill up the 1000 places leaves a nonzero last digit, which the
    // decrement for `below` relies on: 2.5 gives 2.4999...
    mantissa.erase(mantissa.find_last_not_of('0') + 1);
    std::string above = mantissa;
    // With 900 zeros the final 1 is past kMaxDigits whatever the mantissa's length, so only
    // dropped_nonzero can carry it.
    above.append(900, '0');
    above += '1';
    std::string below = mantissa;
    --below.back();  // the last digit is not zero
    below.append(200, '9');
    const std::string texts[] = {mantissa + exponent, above + exponent, below + exponent};
    for (const std::string& text : texts) {
      double value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      ASSERT_EQ(end, text.data() + text.size());
      // Too large cannot occur here, as both neighbours are finite.
      if (ec == std::errc::result_out_of_range) {
        value = 0;  // halfway between zero and the smallest subnormal
      } else {
        ASSERT_EQ(ec, std::errc()) << text;
      }
      mismatches.check(text.substr(0, 40) + "...", read_back(text), reference_float_text(value));
    }
  }
  EXPECT_EQ(mismatches.count, 0) << mismatches.shown;
}

// The decimal and lower-case strings start with "x" to show that the functions append and keep
// what is there. The row for 255 with width 2 shows that width only pads: all three decimal digits
// stay.
TEST(IntegerText, DecimalAndHexWithTheirWidths) {
  const struct {
    std::uint64_t value;
    unsigned width;
    const char* decimal;
    const char* lower;
    const char* upper;
  } cases[] = {
      {0, 1, "0", "0", "0"},
      {0, 4, "0000", "0000", "0000"},
      {7, 2, "07", "07", "07"},
      {255, 2, "255", "ff", "FF"},
      {1234, 2, "1234", "4d2", "4D2"},
      {0x11043, 1, "69699", "11043", "11043"},
      {UINT64_MAX, 1, "18446744073709551615", "ffffffffffffffff", "FFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases) {
    std::string decimal = "x";
    append_decimal(decimal, c.value, c.width);
    EXPECT_EQ(std::string("x") + c.decimal, decimal);
    std::string lower = "x";
    append_hex(lower, c.value, HexCase::Lower, c.width);
    EXPECT_EQ(std::string("x") + c.lower, lower);
    std::string upper;
    append_hex(upper, c.value, HexCase::Upper, c.width);
    EXPECT_EQ(c.upper, upper);
  }
}

}  // namespace
}  // namespace orvelta
