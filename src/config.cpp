// A strict, streaming JSON reader made for exactly one shape, `Config`.
//
// The reader looks at each byte once, through a one-byte look-ahead, and
// keeps a line and column that every byte it takes or looks at moves on.
// Error positions are that line and column at the moment the error is
// found, so where the reader peeks and where it takes is part of its
// behaviour: change the order of looking and the reported columns change.
//
// The value of a key that is not a field is checked but never kept, by
// skip_* twins of the parse_* functions: no decoding, no conversion, no
// recursion. Each twin names the other, so a change to one is weighed for
// the other.
#include "config.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "number_text.h"
#include "os_error.h"
#include "sys_util.h"

namespace orvelta {
namespace {

constexpr int kEof = -1;
constexpr int kReadFailed = -2;

// The fields of Config, in the order of the array form.
enum class Field { RebootTries, ReloadTries, InitialWaitTries, SleepTime, Reboot };

// The key of each field in the object form, in the order of Field.
constexpr const char* kFieldNames[] = {"reboottries", "reloadtries", "initialwaittries",
                                       "sleeptime", "reboot"};
constexpr std::size_t kFieldCount = std::size(kFieldNames);
static_assert(kFieldCount == static_cast<std::size_t>(Field::Reboot) + 1);

constexpr std::size_t index_of(Field field) {
  return static_cast<std::size_t>(field);
}

constexpr const char* name_of(Field field) {
  return kFieldNames[index_of(field)];
}

constexpr char kControlCharacterMessage[] =
    "control character (\\u0000-\\u001F) found while parsing a string";

// Bytes that end the fast scan through a string: the quote, the backslash and
// the control characters. Everything else is string content as it stands.
constexpr bool is_plain_string_byte(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\';
}

constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

struct Parser {
  // Source: either all bytes in memory or chunks read from fd.
  bool from_fd = false;
  int fd = -1;
  const unsigned char* data = nullptr;
  std::size_t pos = 0;
  std::size_t size = 0;
  std::uint64_t chunk_offset = 0;  // offset in the file of data[0]
  bool peeked = false;             // data[pos] is already counted in the position
  bool at_end = false;
  int read_errno = 0;  // sticky: once a read fails, every later read fails the same way
  // Not zero-filled: a short file then touches one page of it, not sixteen.
  std::unique_ptr<unsigned char[]> buffer;

  // Position: line from 1; the column is derived from the offset of the
  // first byte of the current line.
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;

  bool failed = false;
  ConfigError error;
};

bool refill(Parser& p) {
  if (!p.from_fd || p.at_end || p.read_errno != 0) {
    return false;
  }
  p.chunk_offset += p.size;
  p.pos = 0;
  p.size = 0;
  const ssize_t n = read_some(p.fd, reinterpret_cast<char*>(p.buffer.get()), kConfigChunkSize);
  if (n > 0) {
    p.size = static_cast<std::size_t>(n);
    return true;
  }
  if (n == 0) {
    p.at_end = true;
  } else {
    p.read_errno = errno;
  }
  return false;
}

// Looks at the next byte without taking it. The first look counts the byte
// in the position; looking again, or taking it afterwards, does not.
inline int peek(Parser& p) {
  if (p.pos == p.size && !refill(p)) {
    return p.read_errno != 0 ? kReadFailed : kEof;
  }
  const unsigned char c = p.data[p.pos];
  if (!p.peeked) {
    p.peeked = true;
    if (c == '\n') {
      ++p.line;
      p.line_start = p.chunk_offset + p.pos + 1;
    }
  }
  return c;
}

// Takes the byte that `peek` has just returned.
inline void discard(Parser& p) {
  ++p.pos;
  p.peeked = false;
}

inline int next(Parser& p) {
  const int c = peek(p);
  if (c >= 0) {
    discard(p);
  }
  return c;
}

// Takes whitespace and peeks the byte after it. The same as peek and discard
// in a loop, written out over the chunk because it is the hottest loop.
inline int skip_whitespace(Parser& p) {
  for (;;) {
    const unsigned char* const data = p.data;
    std::size_t i = p.pos;
    bool peeked = p.peeked;
    while (i < p.size) {
      const unsigned char c = data[i];
      if (c == '\n') {
        if (!peeked) {
          ++p.line;
          p.line_start = p.chunk_offset + i + 1;
        }
      } else if (c != ' ' && c != '\t' && c != '\r') {
        p.pos = i;
        p.peeked = true;
        return c;
      }
      ++i;
      peeked = false;
    }
    p.pos = i;
    p.peeked = false;
    if (!refill(p)) {
      return p.read_errno != 0 ? kReadFailed : kEof;
    }
  }
}

std::uint64_t column(const Parser& p) {
  return p.chunk_offset + p.pos + (p.peeked ? 1 : 0) - p.line_start;
}

// Records the first failure only; returns false so callers can `return fail(...)`.
bool fail(Parser& p, std::string message) {
  if (!p.failed) {
    p.failed = true;
    p.error = ConfigError{std::move(message), p.line, column(p)};
  }
  return false;
}

bool fail_read(Parser& p) {
  return fail(p, os_error_short(p.read_errno));
}

// Shared ending for a byte that was peeked or taken: a read failure or EOF
// reported with `eof_message`.
bool fail_at(Parser& p, int c, const char* eof_message) {
  return c == kReadFailed ? fail_read(p) : fail(p, eof_message);
}

// ---------------------------------------------------------------------------
// Text forms used in messages.

// Double-quoted text with quotes and backslashes escaped; control characters
// (C0, DEL and C1) become \0 \t \r \n or \u{hex} so the text stays on one line.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          append_hex(out, c);
          out += '}';
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xa0) {
          // U+0080..U+009F, encoded as C2 80..C2 9F.
          out += "\\u{";
          append_hex(out, static_cast<unsigned char>(text[i + 1]));
          out += '}';
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------
// Numbers.

struct Number {
  enum Kind { kUnsigned, kSigned, kFloat } kind = kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string number_text(const Number& n) {
  switch (n.kind) {
    case Number::kUnsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::kSigned:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::kFloat:
      break;
  }
  return "floating point `" + float_text(n.f) + "`";
}

// The float `d` x 10^exponent as the number read, or "number out of range".
bool take_float(Parser& p, const Decimal& d, std::int64_t exponent, bool positive, Number& out) {
  const std::optional<double> value = decimal_to_double(d, exponent, positive);
  if (!value) {
    return fail(p, "number out of range");
  }
  out.kind = Number::kFloat;
  out.f = *value;
  return true;
}

bool parse_exponent(Parser& p, bool positive, const Decimal& d, Number& out) {
  discard(p);  // 'e' or 'E'
  bool positive_exponent = true;
  int c = peek(p);
  if (c == '+' || c == '-') {
    positive_exponent = c == '+';
    discard(p);
  }
  c = next(p);
  if (c < 0) {
    return fail_at(p, c, "EOF while parsing a value");
  }
  if (!is_digit(c)) {
    return fail(p, "invalid number");
  }
  std::int64_t exponent = c - '0';
  for (;;) {
    c = peek(p);
    if (!is_digit(c)) {
      break;
    }
    discard(p);
    exponent = exponent * 10 + (c - '0');
    if (exponent > std::numeric_limits<std::int32_t>::max()) {
      // An exponent past 32 bits: either the value is certainly too large,
      // or it is certainly zero and the remaining digits are only skipped.
      if (!d.digits.empty() && positive_exponent) {
        return fail(p, "number out of range");
      }
      while (is_digit(c = peek(p))) {
        discard(p);
      }
      if (c == kReadFailed) {
        return fail_read(p);
      }
      out.kind = Number::kFloat;
      out.f = positive ? 0.0 : -0.0;
      return true;
    }
  }
  if (c == kReadFailed) {
    return fail_read(p);
  }
  return take_float(p, d, positive_exponent ? exponent : -exponent, positive, out);
}

bool parse_fraction(Parser& p, bool positive, Decimal& d, Number& out) {
  discard(p);  // '.'
  bool any = false;
  int c;
  while (is_digit(c = peek(p))) {
    discard(p);
    d.add_fraction_digit(c);
    any = true;
  }
  if (c == kReadFailed) {
    return fail_read(p);
  }
  if (!any) {
    return fail(p, c == kEof ? "EOF while parsing a value" : "invalid number");
  }
  if (c == 'e' || c == 'E') {
    return parse_exponent(p, positive, d, out);
  }
  return take_float(p, d, 0, positive, out);
}

// A number whose sign (if any) has been taken. Integers that fit stay
// integers; -0, fractions, exponents and integers beyond 64 bits are floats.
// Twin: skip_number.
bool parse_number(Parser& p, bool positive, Number& out) {
  int c = next(p);
  if (c < 0) {
    return fail_at(p, c, "EOF while parsing a value");
  }
  Decimal d;
  std::uint64_t significand = 0;
  bool fits = true;
  if (c == '0') {
    c = peek(p);
    if (is_digit(c)) {
      return fail(p, "invalid number");
    }
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    d.add_integer_digit(c);
    while (is_digit(c = peek(p))) {
      discard(p);
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (fits && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fits = false;
      }
      significand = significand * 10 + digit;
      d.add_integer_digit(c);
    }
  } else {
    return fail(p, "invalid number");
  }
  if (c == kReadFailed) {
    return fail_read(p);
  }
  if (c == '.') {
    return parse_fraction(p, positive, d, out);
  }
  if (c == 'e' || c == 'E') {
    return parse_exponent(p, positive, d, out);
  }
  constexpr std::uint64_t kMinSignedMagnitude = std::uint64_t{1} << 63;
  if (fits && positive) {
    out.kind = Number::kUnsigned;
    out.u = significand;
    return true;
  }
  if (fits && significand != 0 && significand <= kMinSignedMagnitude) {
    out.kind = Number::kSigned;
    out.i = static_cast<std::int64_t>(0 - significand);
    return true;
  }
  return take_float(p, d, 0, positive, out);
}

// ---------------------------------------------------------------------------
// Strings.

// Checks UTF-8 one byte at a time, so long strings need not be kept whole.
struct Utf8Check {
  int pending = 0;  // continuation bytes still due
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  bool bad = false;

  void add(unsigned char c) {
    if (pending > 0) {
      if (c < low || c > high) {
        bad = true;
      }
      --pending;
      low = 0x80;
      high = 0xbf;
      return;
    }
    if (c < 0x80) {
      return;
    }
    if (c >= 0xc2 && c <= 0xdf) {
      pending = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      pending = 2;
      if (c == 0xe0) {
        low = 0xa0;  // no overlong forms
      } else if (c == 0xed) {
        high = 0x9f;  // no surrogates
      }
    } else if (c >= 0xf0 && c <= 0xf4) {
      pending = 3;
      if (c == 0xf0) {
        low = 0x90;
      } else if (c == 0xf4) {
        high = 0x8f;  // nothing past U+10FFFF
      }
    } else {
      bad = true;
    }
  }
  bool valid() const { return !bad && pending == 0; }
};

// Decoded string content. `limit` caps what is kept (keys only need to be
// compared with short names); everything is still checked.
struct StringSink {
  std::string text;
  std::size_t limit = std::string::npos;
  bool truncated = false;
  Utf8Check utf8;

  void add(unsigned char c) {
    utf8.add(c);
    if (text.size() < limit) {
      text += static_cast<char>(c);
    } else {
      truncated = true;
    }
  }
  void add_code_point(std::uint32_t cp) {
    if (cp < 0x80) {
      add(static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
      add(static_cast<unsigned char>(0xc0 | (cp >> 6)));
      add(static_cast<unsigned char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      add(static_cast<unsigned char>(0xe0 | (cp >> 12)));
      add(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f)));
      add(static_cast<unsigned char>(0x80 | (cp & 0x3f)));
    } else {
      add(static_cast<unsigned char>(0xf0 | (cp >> 18)));
      add(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3f)));
      add(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f)));
      add(static_cast<unsigned char>(0x80 | (cp & 0x3f)));
    }
  }
};

int hex_value(int c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The four hex digits after \u.
bool parse_hex4(Parser& p, std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = next(p);
    if (c < 0) {
      return fail_at(p, c, "EOF while parsing a string");
    }
    const int v = hex_value(c);
    if (v < 0) {
      return fail(p, "invalid escape");
    }
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return true;
}

bool is_high_surrogate(std::uint32_t n) {
  return n >= 0xd800 && n <= 0xdbff;
}
bool is_low_surrogate(std::uint32_t n) {
  return n >= 0xdc00 && n <= 0xdfff;
}

// The rest of a \u escape in a string whose content is used: surrogates
// must come as a proper pair.
bool parse_unicode_escape(Parser& p, StringSink& sink) {
  std::uint32_t n;
  if (!parse_hex4(p, n)) {
    return false;
  }
  if (is_low_surrogate(n)) {
    return fail(p, "lone leading surrogate in hex escape");
  }
  if (!is_high_surrogate(n)) {
    sink.add_code_point(n);
    return true;
  }
  for (const int expected : {int{'\\'}, int{'u'}}) {
    const int c = peek(p);
    if (c < 0) {
      return fail_at(p, c, "EOF while parsing a string");
    }
    discard(p);
    if (c != expected) {
      return fail(p, "unexpected end of hex escape");
    }
  }
  std::uint32_t low;
  if (!parse_hex4(p, low)) {
    return false;
  }
  if (!is_low_surrogate(low)) {
    return fail(p, "lone leading surrogate in hex escape");
  }
  sink.add_code_point(0x10000 + ((n - 0xd800) << 10) + (low - 0xdc00));
  return true;
}

// The byte that a one-letter escape stands for (a line feed for \n, ...),
// from the letter after the backslash; -1 for any other letter (\u is longer).
int escaped_byte(int letter) {
  static constexpr char kLetters[] = "\"\\/bfnrt";
  static constexpr char kBytes[] = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i + 1 < sizeof kLetters; ++i) {
    if (kLetters[i] == letter) {
      return static_cast<unsigned char>(kBytes[i]);
    }
  }
  return -1;
}

// A string after its opening quote, decoded into `sink`; its content must
// be valid UTF-8, which is checked once the closing quote is taken.
// Twin: skip_string.
bool parse_string(Parser& p, StringSink& sink) {
  for (;;) {
    const int c = next(p);
    if (c < 0) {
      return fail_at(p, c, "EOF while parsing a string");
    }
    if (is_plain_string_byte(static_cast<unsigned char>(c))) {
      sink.add(static_cast<unsigned char>(c));
      continue;
    }
    if (c == '"') {
      return sink.utf8.valid() || fail(p, "invalid unicode code point");
    }
    if (c != '\\') {
      return fail(p, kControlCharacterMessage);
    }
    const int e = next(p);
    if (e < 0) {
      return fail_at(p, e, "EOF while parsing a string");
    }
    if (e == 'u') {
      if (!parse_unicode_escape(p, sink)) {
        return false;
      }
      continue;
    }
    const int byte = escaped_byte(e);
    if (byte < 0) {
      return fail(p, "invalid escape");
    }
    sink.add(static_cast<unsigned char>(byte));
  }
}

// A string after its opening quote whose content is dropped: only its form
// is checked (escapes, control characters), not its encoding. Twin of
// parse_string.
bool skip_string(Parser& p) {
  for (;;) {
    // Plain bytes are never line feeds, so they can pass without counting.
    // Locals, because stores through `p` would be redone for every byte.
    const unsigned char* const data = p.data;
    std::size_t i = p.pos;
    while (i < p.size && is_plain_string_byte(data[i])) {
      ++i;
    }
    if (i != p.pos) {
      p.pos = i;
      p.peeked = false;
    }
    const int c = next(p);
    if (c < 0) {
      return fail_at(p, c, "EOF while parsing a string");
    }
    if (is_plain_string_byte(static_cast<unsigned char>(c))) {
      continue;  // the scan above stopped at the end of a chunk
    }
    if (c == '"') {
      return true;
    }
    if (c != '\\') {
      return fail(p, kControlCharacterMessage);
    }
    const int e = next(p);
    if (e < 0) {
      return fail_at(p, e, "EOF while parsing a string");
    }
    if (e == 'u') {
      std::uint32_t unused;
      if (!parse_hex4(p, unused)) {
        return false;
      }
    } else if (escaped_byte(e) < 0) {
      return fail(p, "invalid escape");
    }
  }
}

// ---------------------------------------------------------------------------
// Values.

// The rest of true, false or null after its first letter.
bool parse_ident(Parser& p, std::string_view rest) {
  for (const char expected : rest) {
    const int c = next(p);
    if (c < 0) {
      return fail_at(p, c, "EOF while parsing a value");
    }
    if (c != static_cast<unsigned char>(expected)) {
      return fail(p, "expected ident");
    }
  }
  return true;
}

// A number that is only checked for form, never converted: an ignored value
// may hold any number, however large. Twin of parse_number.
bool skip_number(Parser& p) {
  // A missing digit is an invalid number here even at the end of the file.
  int c = next(p);
  if (c == kReadFailed) {
    return fail_read(p);
  }
  if (c == '0') {
    c = peek(p);
    if (is_digit(c)) {
      return fail(p, "invalid number");
    }
  } else if (c >= '1' && c <= '9') {
    while (is_digit(c = peek(p))) {
      discard(p);
    }
  } else {
    return fail(p, "invalid number");
  }
  if (c == '.') {
    discard(p);
    bool any = false;
    while (is_digit(c = peek(p))) {
      discard(p);
      any = true;
    }
    if (c == kReadFailed) {
      return fail_read(p);
    }
    if (!any) {
      return fail(p, "invalid number");
    }
  }
  if (c == 'e' || c == 'E') {
    discard(p);
    c = peek(p);
    if (c == '+' || c == '-') {
      discard(p);
    }
    c = next(p);
    if (c == kReadFailed) {
      return fail_read(p);
    }
    if (!is_digit(c)) {
      return fail(p, "invalid number");
    }
    while (is_digit(c = peek(p))) {
      discard(p);
    }
  }
  return c != kReadFailed || fail_read(p);
}

// Open containers of an ignored value, one bit each (set for an object), so
// any depth costs a bit of heap rather than a stack frame.
struct ContainerStack {
  std::vector<std::uint64_t> words;
  std::size_t depth = 0;

  void push(bool object) {
    if (depth / 64 == words.size()) {
      words.push_back(0);
    }
    const std::uint64_t bit = std::uint64_t{1} << (depth % 64);
    if (object) {
      words[depth / 64] |= bit;
    } else {
      words[depth / 64] &= ~bit;
    }
    ++depth;
  }
  bool top_is_object() const { return (words[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1; }
  void pop() { --depth; }
};

// Inside an ignored object, after `{` or a comma: the member's key and colon.
// Twin of the key and colon in parse_object_form.
bool skip_member_key(Parser& p) {
  int c = skip_whitespace(p);
  if (c != '"') {
    return c == kEof ? fail(p, "EOF while parsing an object")
           : c >= 0  ? fail(p, "key must be a string")
                     : fail_read(p);
  }
  discard(p);
  if (!skip_string(p)) {
    return false;
  }
  c = skip_whitespace(p);
  if (c != ':') {
    return c == kEof ? fail(p, "EOF while parsing an object")
           : c >= 0  ? fail(p, "expected `:`")
                     : fail_read(p);
  }
  discard(p);
  return true;
}

// The literal null, true or false whose first letter `c` is peeked, read
// whole.
bool read_literal(Parser& p, int c) {
  discard(p);
  return parse_ident(p, c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
}

// Checks one well-formed JSON value of any kind and depth and drops it,
// without recursion and without keeping any of it. Twin of parse_field and
// fail_invalid_type (which kind of value a byte begins) and of
// parse_object_form and parse_array_form (commas and closing brackets).
bool skip_value(Parser& p) {
  ContainerStack open;
  for (;;) {
    // A value is due.
    int c = skip_whitespace(p);
    bool opened = false;
    switch (c) {
      case kEof:
        return fail(p, "EOF while parsing a value");
      case kReadFailed:
        return fail_read(p);
      case 'n':
      case 't':
      case 'f':
        if (!read_literal(p, c)) {
          return false;
        }
        break;
      case '-':
        discard(p);
        if (!skip_number(p)) {
          return false;
        }
        break;
      case '"':
        discard(p);
        if (!skip_string(p)) {
          return false;
        }
        break;
      case '[':
      case '{':
        discard(p);
        open.push(c == '{');
        opened = true;
        break;
      default:
        if (!is_digit(c)) {
          return fail(p, "expected value");
        }
        if (!skip_number(p)) {
          return false;
        }
    }

    if (opened) {
      // Right after `[` or `{`: it may close at once.
      const bool object = open.top_is_object();
      c = skip_whitespace(p);
      if (c == (object ? '}' : ']')) {
        discard(p);
        open.pop();
      } else if (c == kEof) {
        return fail(p, object ? "EOF while parsing an object" : "EOF while parsing a list");
      } else if (c == kReadFailed) {
        return fail_read(p);
      } else {
        if (object && !skip_member_key(p)) {
          return false;
        }
        continue;
      }
    }

    // A value has ended: close containers until one goes on with a comma.
    for (;;) {
      if (open.depth == 0) {
        return true;
      }
      const bool object = open.top_is_object();
      c = skip_whitespace(p);
      if (c == ',') {
        discard(p);
        if (object && !skip_member_key(p)) {
          return false;
        }
        break;
      }
      if (c == (object ? '}' : ']')) {
        discard(p);
        open.pop();
        continue;
      }
      if (c == kEof) {
        return fail(p, object ? "EOF while parsing an object" : "EOF while parsing a list");
      }
      if (c == kReadFailed) {
        return fail_read(p);
      }
      return fail(p, object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

// The value at the peeked byte `c` is of the wrong kind for `expected`:
// reads it far enough to name it. The error lands where reading it stops.
// Twin: the first switch of skip_value.
bool fail_invalid_type(Parser& p, int c, std::string_view expected) {
  std::string unexpected;
  switch (c) {
    case 'n':
    case 't':
    case 'f':
      if (!read_literal(p, c)) {
        return false;
      }
      unexpected = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      discard(p);
      StringSink sink;
      if (!parse_string(p, sink)) {
        return false;
      }
      unexpected = "string " + quoted(sink.text);
      break;
    }
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) {
        return fail(p, "expected value");
      }
      const bool positive = c != '-';
      if (!positive) {
        discard(p);
      }
      Number n;
      if (!parse_number(p, positive, n)) {
        return false;
      }
      unexpected = number_text(n);
    }
  }
  std::string message = "invalid type: ";
  message += unexpected;
  message += ", expected ";
  message += expected;
  return fail(p, std::move(message));
}

bool parse_unsigned_field(Parser& p, std::uint64_t max, std::string_view expected,
                          std::uint64_t& out) {
  const int c = skip_whitespace(p);
  if (c < 0) {
    return fail_at(p, c, "EOF while parsing a value");
  }
  if (c != '-' && !is_digit(c)) {
    return fail_invalid_type(p, c, expected);
  }
  const bool positive = c != '-';
  if (!positive) {
    discard(p);
  }
  Number n;
  if (!parse_number(p, positive, n)) {
    return false;
  }
  if (n.kind == Number::kUnsigned && n.u <= max) {
    out = n.u;
    return true;
  }
  const char* lead = n.kind == Number::kFloat ? "invalid type: " : "invalid value: ";
  return fail(p, lead + number_text(n) + ", expected " + std::string(expected));
}

bool parse_bool_field(Parser& p, bool& out) {
  const int c = skip_whitespace(p);
  if (c < 0) {
    return fail_at(p, c, "EOF while parsing a value");
  }
  if (c == 't' || c == 'f') {
    discard(p);
    out = c == 't';
    return parse_ident(p, out ? "rue" : "alse");
  }
  return fail_invalid_type(p, c, "a boolean");
}

bool parse_u8_field(Parser& p, std::uint8_t& out) {
  std::uint64_t value = 0;
  if (!parse_unsigned_field(p, 255, "u8", value)) {
    return false;
  }
  out = static_cast<std::uint8_t>(value);
  return true;
}

// The value of `field`. Twin: skip_value, for the value of any other key.
bool parse_field(Parser& p, Field field, Config& config) {
  switch (field) {
    case Field::RebootTries:
      return parse_u8_field(p, config.reboottries);
    case Field::ReloadTries:
      return parse_u8_field(p, config.reloadtries);
    case Field::InitialWaitTries:
      return parse_u8_field(p, config.initialwaittries);
    case Field::SleepTime:
      return parse_unsigned_field(p, std::numeric_limits<std::uint64_t>::max(), "u64",
                                  config.sleeptime);
    case Field::Reboot:
      return parse_bool_field(p, config.reboot);
  }
  return false;  // not reached: every field is named above
}

// After the opening quote of a member key: the field it names, if any.
bool parse_key(Parser& p, std::optional<Field>& field) {
  StringSink sink;
  sink.limit = 16;  // longer than every field name
  if (!parse_string(p, sink)) {
    return false;
  }
  field.reset();
  if (!sink.truncated) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (sink.text == kFieldNames[i]) {
        field = static_cast<Field>(i);
      }
    }
  }
  return true;
}

// The object form, after `{`; ends having taken `}`. Twins: skip_member_key
// for the key and colon, skip_value for the commas and the closing brace.
bool parse_object_form(Parser& p, Config& config) {
  bool seen[kFieldCount] = {};
  bool first = true;
  for (;;) {
    int c = skip_whitespace(p);
    if (c == '}') {
      break;
    }
    if (c < 0) {
      return fail_at(p, c, "EOF while parsing an object");
    }
    if (!first) {
      if (c != ',') {
        return fail(p, "expected `,` or `}`");
      }
      discard(p);
      c = skip_whitespace(p);
      if (c < 0) {
        return fail_at(p, c, "EOF while parsing a value");
      }
      if (c == '}') {
        return fail(p, "trailing comma");
      }
    }
    first = false;
    if (c != '"') {
      return fail(p, "key must be a string");
    }
    discard(p);
    std::optional<Field> field;
    if (!parse_key(p, field)) {
      return false;
    }
    if (field && seen[index_of(*field)]) {
      // Reported at the first byte after the key that is not whitespace;
      // what that byte is, or a failed read there, does not matter.
      skip_whitespace(p);
      return fail(p, std::string("duplicate field `") + name_of(*field) + "`");
    }
    c = skip_whitespace(p);
    if (c != ':') {
      return c >= 0 ? fail(p, "expected `:`") : fail_at(p, c, "EOF while parsing an object");
    }
    discard(p);
    if (!(field ? parse_field(p, *field, config) : skip_value(p))) {
      return false;
    }
    if (field) {
      seen[index_of(*field)] = true;
    }
  }
  // At the closing brace, still peeked: the missing fields are named from it.
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (!seen[i]) {
      return fail(p, std::string("missing field `") + kFieldNames[i] + "`");
    }
  }
  discard(p);
  return true;
}

// The array form, after `[`; ends having taken `]`. Twin: skip_value for
// the commas and the closing bracket.
bool parse_array_form(Parser& p, Config& config) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    int c = skip_whitespace(p);
    if (c == ']') {
      return fail(
          p, "invalid length " + std::to_string(i) + ", expected struct Config with 5 elements");
    }
    if (c < 0) {
      return fail_at(p, c, "EOF while parsing a list");
    }
    if (i > 0) {
      if (c != ',') {
        return fail(p, "expected `,` or `]`");
      }
      discard(p);
      c = skip_whitespace(p);
      if (c < 0) {
        return fail_at(p, c, "EOF while parsing a value");
      }
      if (c == ']') {
        return fail(p, "trailing comma");
      }
    }
    if (!parse_field(p, static_cast<Field>(i), config)) {
      return false;
    }
  }
  const int c = skip_whitespace(p);
  if (c == ']') {
    discard(p);
    return true;
  }
  if (c == ',') {
    // Whatever follows the comma, a sixth element or nothing at all, the
    // array is too long; only a closing bracket makes it a trailing comma.
    discard(p);
    return fail(p, skip_whitespace(p) == ']' ? "trailing comma" : "trailing characters");
  }
  if (c == kEof) {
    return fail(p, "EOF while parsing a list");
  }
  return c >= 0 ? fail(p, "trailing characters") : fail_read(p);
}

ConfigResult parse_config(Parser& p) {
  Config config;
  int c = skip_whitespace(p);
  if (c == kReadFailed) {
    // Outside the value a failed read has no position to report.
    return ConfigError{os_error_short(p.read_errno), 0, 0};
  }
  bool ok = false;
  if (c == kEof) {
    fail(p, "EOF while parsing a value");
  } else if (c == '[') {
    discard(p);
    ok = parse_array_form(p, config);
  } else if (c == '{') {
    discard(p);
    ok = parse_object_form(p, config);
  } else {
    fail_invalid_type(p, c, "struct Config");
  }
  if (!ok) {
    return p.error;
  }
  c = skip_whitespace(p);
  if (c == kReadFailed) {
    return ConfigError{os_error_short(p.read_errno), 0, 0};
  }
  if (c != kEof) {
    fail(p, "trailing characters");
    return p.error;
  }
  return config;
}

}  // namespace

std::string describe_config_error(const ConfigError& error) {
  return "Error(" + quoted(error.message) + ", line: " + std::to_string(error.line) +
         ", column: " + std::to_string(error.column) + ")";
}

std::string config_open_failure(int err) {
  return "file should open read only: " + os_error_long(err);
}

std::string config_read_failure(const ConfigError& error) {
  return "unexpected error result reading the configuration: " + describe_config_error(error);
}

ConfigResult read_config_from_bytes(std::string_view bytes) {
  Parser p;
  p.data = reinterpret_cast<const unsigned char*>(bytes.data());
  p.size = bytes.size();
  return parse_config(p);
}

ConfigResult read_config(Fd fd) {
  Parser p;
  p.from_fd = true;
  p.fd = fd.get();
  p.buffer = std::make_unique_for_overwrite<unsigned char[]>(kConfigChunkSize);
  p.data = p.buffer.get();
  return parse_config(p);
}

}  // namespace orvelta
