// Both ways go through glibc, which rounds exactly: printing searches the
// shortest digits from printf's 17-digit rounding, checking each with strtod;
// parsing hands the kept digits to strtod.
#include "number_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvelta {

void append_decimal(std::string& out, std::uint64_t value, unsigned width) {
  char buffer[20];
  char* const end = buffer + sizeof buffer;
  char* begin = end;
  do {
    *--begin = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (auto length = static_cast<unsigned>(end - begin); length < width; ++length)
    out += '0';
  out.append(begin, end);
}

void append_hex(std::string& out, std::uint64_t value, HexCase letters, unsigned width) {
  const char* const digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buffer[16];
  char* const end = buffer + sizeof buffer;
  char* begin = end;
  do {
    *--begin = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (auto length = static_cast<unsigned>(end - begin); length < width; ++length)
    out += '0';
  out.append(begin, end);
}
namespace {

// Shortest decimal digits of a positive finite double: d1.d2...dn x 10^exponent,
// the fewest digits that read back as the value and, of those, the nearest.
struct ShortestDigits {
  char digits[17] = {};
  int size = 0;
  int exponent = 0;
};

// Whether digits[0, size) as d1.d2...dn x 10^exponent read back as `value`.
bool reads_back(const char* digits, int size, int exponent, double value) {
  // Only digits, 'e' and an exponent: no decimal point for a locale to change.
  char text[40];
  std::memcpy(text, digits, static_cast<std::size_t>(size));
  text[size] = 'e';
  const auto [end, ec] =
      std::to_chars(text + size + 1, text + sizeof text - 1, exponent - size + 1);
  (void)ec;
  *end = '\0';
  return std::strtod(text, nullptr) == value;
}

// `s` with the trailing zeros of its digits dropped.
ShortestDigits trimmed(ShortestDigits s) {
  while (s.size > 1 && s.digits[s.size - 1] == '0') {
    --s.size;
  }
  return s;
}

// The p-digit decimal that reads back as `value`, if one does, found from
// the 17-digit rounding `d17` of the value, whose digits past the p-th are
// not all zero. The p-digit decimals around the value are then the first p
// digits of d17 (below) and those plus one in the last digit (above).
bool shortest_of_length(const ShortestDigits& d17, int p, double value, bool wider_above,
                        ShortestDigits& out) {
  ShortestDigits below;
  std::memcpy(below.digits, d17.digits, static_cast<std::size_t>(p));
  below.size = p;
  below.exponent = d17.exponent;
  ShortestDigits above = below;
  int i = p - 1;
  while (i >= 0 && above.digits[i] == '9') {
    above.digits[i--] = '0';
  }
  if (i >= 0) {
    ++above.digits[i];
  } else {
    // 9.99 + 0.01 = 10.0
    above.digits[0] = '1';
    ++above.exponent;
  }
  // The nearer one is tried first: the rest of d17 against a half.
  int half = d17.digits[p] - '5';
  for (int j = p + 1; half == 0 && j < 17; ++j) {
    half = d17.digits[j] != '0' ? 1 : 0;
  }
  bool above_nearer = half > 0;
  if (half == 0) {
    // d17 is exactly halfway, but the value need not be: printf's rounding to
    // p digits is exact.
    char text[40];
    (void)std::snprintf(text, sizeof text, "%.*e", p - 1, value);
    above_nearer =
        text[0] != below.digits[0] ||
        (p > 1 && std::memcmp(text + 2, below.digits + 1, static_cast<std::size_t>(p - 1)) != 0);
  }
  const ShortestDigits& nearer = above_nearer ? above : below;
  if (reads_back(nearer.digits, nearer.size, nearer.exponent, value)) {
    out = trimmed(nearer);
    return true;
  }
  // The farther one can still read back only if the gap to the next double
  // above is wider than the one below, as at a power of two.
  if (!above_nearer && wider_above && reads_back(above.digits, above.size, above.exponent, value)) {
    out = trimmed(above);
    return true;
  }
  return false;
}

ShortestDigits shortest_digits(double value) {
  // 17 significant digits always read back; printf rounds them exactly.
  char sci[40];
  (void)std::snprintf(sci, sizeof sci, "%.16e", value);  // d.dddddddddddddddde[+-]xx
  ShortestDigits d17;
  d17.digits[0] = sci[0];
  std::memcpy(d17.digits + 1, sci + 2, 16);
  d17.size = 17;
  const char* e = sci + 19;
  const bool negative = *e++ == '-';
  for (; *e != '\0'; ++e) {
    d17.exponent = d17.exponent * 10 + (*e - '0');
  }
  if (negative) {
    d17.exponent = -d17.exponent;
  }
  // A normal power of two, above the smallest: half as far to the double below.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const int biased_exponent = static_cast<int>(bits >> 52);
  const bool wider_above = (bits & ((std::uint64_t{1} << 52) - 1)) == 0 && biased_exponent > 1;
  ShortestDigits best = trimmed(d17);
  // If p digits can read back, so can p + 1: search for the fewest. With
  // `enough` digits they are spaced no wider than the gap between doubles,
  // 2^gap, so they nearly always can; most values need that many or one
  // less, so the search starts at one less and then looks next door.
  const int gap = std::max(biased_exponent, 1) - 1075;
  const int gap_log10 = (gap * 78913) >> 18;  // floor(gap x log10(2)) for |gap| < 1650
  const int enough = d17.exponent + 1 - gap_log10;
  int low = 1;
  int high = best.size;
  int p = std::min(std::max(enough - 1, low), high - 1);  // unused when high is 1
  for (int probes = 0; low < high; ++probes) {
    ShortestDigits found;
    const bool ok = shortest_of_length(d17, p, value, wider_above, found);
    if (ok) {
      best = found;
      high = p;
    } else {
      low = p + 1;
    }
    p = probes > 0 ? low + (high - low) / 2 : ok ? high - 1 : low;
  }
  return best;
}

}  // namespace

std::string float_text(double value) {
  if (value == 0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  std::string out;
  if (std::signbit(value)) {
    out += '-';
  }
  const ShortestDigits shortest = shortest_digits(std::fabs(value));
  const std::string digits(shortest.digits, static_cast<std::size_t>(shortest.size));
  const int exponent = shortest.exponent;
  // value = 0.d1 d2 ... dn x 10^k
  const int k = exponent + 1;
  const int n = static_cast<int>(digits.size());
  if (k > 0 && k <= 16) {
    if (n <= k) {
      out += digits;
      out.append(static_cast<std::size_t>(k - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(k));
      out += '.';
      out.append(digits, static_cast<std::size_t>(k));
    }
  } else if (k > -5 && k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(k - 1);
  }
  return out;
}

std::optional<double> decimal_to_double(const Decimal& d, std::int64_t exponent, bool positive) {
  double magnitude = 0;
  if (!d.digits.empty()) {
    std::string text = d.digits;
    std::int64_t scale = d.scale + exponent;
    if (d.dropped_nonzero) {
      text += '1';
      --scale;
    }
    const std::int64_t leading = scale + static_cast<std::int64_t>(text.size());
    if (leading > 400) {
      return std::nullopt;
    }
    if (leading >= -400) {
      text += 'e';
      text += std::to_string(scale);
      // Only digits, 'e' and an exponent: no decimal point for a locale to
      // change. strtod rounds correctly; past the largest double it gives
      // HUGE_VAL, and below the smallest normal one a subnormal or zero that
      // is kept as the value (ERANGE either way, not looked at).
      magnitude = std::strtod(text.c_str(), nullptr);
      if (std::isinf(magnitude)) {
        return std::nullopt;
      }
    }
  }
  return positive ? magnitude : -magnitude;
}

}  // namespace orvelta
