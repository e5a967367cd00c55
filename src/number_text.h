// Number text: integers as decimal or hexadecimal digits, and decimal text
// of doubles both ways (the shortest text that reads back as a double, and
// the correctly rounded double of decimal digits).
//
// Not std::to_chars and std::from_chars: for double they bring Ryu's tables,
// fast_float and locale code into the statically linked program, about
// 150 KB more text (1.12 MB against 0.97 MB), while glibc's strtod and
// snprintf, used here, are linked anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvelta {

// Decimal digits of `value` appended to `out`, zero-padded to at least
// `width` digits.
void append_decimal(std::string& out, std::uint64_t value, unsigned width = 1);

enum class HexCase { Lower, Upper };

// Hexadecimal digits of `value` appended to `out`, without a prefix,
// zero-padded to at least `width` digits.
void append_hex(std::string& out, std::uint64_t value, HexCase letters = HexCase::Lower,
                unsigned width = 1);

// Shortest decimal digits that read back as `value` (finite), laid out with
// a point or an exponent so the text never reads as an integer: 3.0, -0.0,
// 0.0001, 1e20, 1.8446744073709552e19.
std::string float_text(double value);

// Decimal digits of a number, taken one at a time as they are read: the
// value is digits x 10^scale. Beyond kMaxDigits only whether a dropped digit
// was nonzero matters, because every halfway point between two doubles has
// fewer significant digits than that.
struct Decimal {
  static constexpr std::size_t kMaxDigits = 800;
  std::string digits;  // no leading zeros
  std::int64_t scale = 0;
  bool dropped_nonzero = false;

  // A digit character before the point.
  void add_integer_digit(int c) {
    if (digits.empty() && c == '0') {
      return;
    }
    if (digits.size() < kMaxDigits) {
      digits += static_cast<char>(c);
    } else {
      ++scale;
      dropped_nonzero |= c != '0';
    }
  }
  // A digit character after the point.
  void add_fraction_digit(int c) {
    if (digits.empty() && c == '0') {
      --scale;
    } else if (digits.size() < kMaxDigits) {
      digits += static_cast<char>(c);
      --scale;
    } else {
      dropped_nonzero |= c != '0';
    }
  }
};

// The double nearest to `d` x 10^exponent, negative unless `positive` (ties
// to even); nothing when it is too large for a double. Values too small for
// one become a zero of that sign.
std::optional<double> decimal_to_double(const Decimal& d, std::int64_t exponent, bool positive);

}  // namespace orvelta
