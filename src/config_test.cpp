/*
 * Checks the strict JSON reader for Config by turning each result into one line of text and
 * comparing it with the text expected, so values, messages and positions are checked together. A
 * table of inputs runs three ways: from bytes in memory, from an in-memory file, and from such a
 * file with line feeds in front that push the text over a chunk boundary. Further tests cover the
 * text form of errors, files on disk, reads that fail partway, strings longer than many chunks, a
 * million levels of nesting on a small stack, and near misses of field names. Tests that read a
 * real descriptor also check that the reader closed it, which is why they keep its raw number
 * after handing it over.
 */
#include "config.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "test_util.h"

namespace orvelta {
namespace {

using namespace std::string_view_literals;

// Gives a result of either kind one text form, so that a single EXPECT_EQ catches a wrong value, a
// wrong message, a wrong position, or an error where a Config was due. get_if returns null when
// the variant holds a Config, and that makes the std::get further down certain to succeed.
std::string outcome(const ConfigResult& result) {
  if (const auto* error = std::get_if<ConfigError>(&result)) {
    // Errors take the same route as in the program, through describe_config_error, so each
    // expected error text also pins down its quoting. A message holding a quote therefore shows up
    // in the tables with a backslash in front of it.
    return describe_config_error(*error);
  }
  // Fields in declaration order.
  const Config& c = std::get<Config>(result);
  // std::to_string has no overload for uint8_t; the value is promoted to int and comes out as
  // digits, so a count of 10 gives "10" and not a line feed character. A full result reads
  // Config(3, 5, 10, 1000, true), the form the tables are written in.
  return "Config(" + std::to_string(c.reboottries) + ", " + std::to_string(c.reloadtries) + ", " +
         std::to_string(c.initialwaittries) + ", " + std::to_string(c.sleeptime) + ", " +
         (c.reboot ? "true" : "false") + ")";
}

// F_GETFD changes nothing and fails with EBADF when the number names no open descriptor. The
// kernel hands out the lowest free number again, so ask right after the read: any open in between
// could take the same number and make a closed descriptor look open.
bool fd_is_closed(int fd) {
  return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// An in-memory file holding `bytes`, read from its start.
int memory_file(std::string_view bytes) {
  // The file has no name on disk and vanishes with its last descriptor, so there is nothing to
  // clean up on any path out of a test. A failure here leaves errno set for the caller, which puts
  // it in its text.
  const int fd = memfd_create("config", MFD_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  // write may take fewer bytes than it is offered, so done counts what has arrived and the next
  // call goes on from there. Empty input skips the loop and gives a file of length zero, which the
  // "empty file" row needs.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A return of zero is treated as a failure as well: done would not move, and the loop would go
    // round without end. The half-written file is closed here because the caller gets just -1 and
    // has no descriptor to close.
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  // Writing left the file offset at the end. Without this step the first read would report the end
  // of the file at once, and every input would look empty.
  lseek(fd, 0, SEEK_SET);
  // From here the caller owns the descriptor and has to see that it gets closed; outcome_from_file
  // does so by handing it to read_config.
  return fd;
}

// What reading from a file gives, with the descriptor checked to be closed.
std::string outcome_from_file(std::string_view bytes) {
  const int fd = memory_file(bytes);
  // A setup failure comes back as text instead of an assertion. It matches no expected outcome, so
  // the caller's EXPECT_EQ fails and prints the reason, and the function stays usable from the
  // threads that on_small_stack starts.
  if (fd < 0) {
    return "no memory file: " + std::string(std::strerror(errno));
  }
  // Ownership goes to the reader with Fd(fd). The plain number that stays behind serves for the
  // check below and must not be closed or read here.
  std::string text = outcome(read_config(Fd(fd)));
  // A leak is added to the text, so the comparison fails even where the value or error read is
  // right. That way every table row checks closing too, with no assertion of its own.
  if (!fd_is_closed(fd)) {
    text += " (descriptor left open)";
  }
  return text;
}

// `description` with `extra` added to its line number.
std::string with_lines_added(std::string description, std::uint64_t extra) {
  // The position stands at the end of a description, behind the message, so the search runs from
  // the right. A message that happened to contain the same words would otherwise be taken for the
  // position.
  const std::string key = ", line: ";
  const std::size_t at = description.rfind(key);
  // Calling rfind with position 0 can match at the very start alone, which makes it a test for the
  // prefix. A Config(...) text is returned as it is, since blank lines in front of a value do not
  // change what is read from it.
  if (description.rfind("Error(", 0) != 0 || at == std::string::npos) {
    return description;
  }
  // start is the first digit of the line number and end the comma behind it. With extra 4095, a
  // text ending in "line: 1, column: 18)" becomes one ending in "line: 4096, column: 18)": the
  // digits are replaced, and the column and everything after it are copied unchanged.
  const std::size_t start = at + key.size();
  const std::size_t end = description.find(',', start);
  const std::uint64_t line = std::stoull(description.substr(start, end - start));
  return description.substr(0, start) + std::to_string(line + extra) + description.substr(end);
}

// One row of a table: what to read and the text that outcome must give for it. The members point
// to string literals or constants, which last as long as the program, so gtest may copy rows
// around freely. Inputs built at run time need an owning string instead, as in DeepCase.
struct Case {
  // Need not be unique or limited to letters, because case_name puts the row's index in front and
  // replaces other characters.
  const char* name;
  // Rows use the sv suffix so that the length comes from the literal and not from a search for a
  // NUL. In "NUL after a member" the input is 17 bytes long with the NUL as the last, and the
  // error is due at column 17; a plain const char* would end after 16 bytes and give an
  // end-of-file error instead.
  std::string_view input;
  std::string_view expected;  // the error description, or the Config read
};

// Every file below is read whole; the expected positions follow the anchor of
// each error: the offending byte, the byte after a number, a string's closing
// quote, a literal's last letter, a container's opening bracket, a closing
// bracket or brace, or the end of the file.
// clang-format off
const Case kCases[] = {
    {"object on one line",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"object spread over lines, other order, CRLF and tabs",
     "\r\n{\r\n\t\"reboot\" :\ttrue ,\n  \"sleeptime\"\n:\n1000,\n\"initialwaittries\": 10,\"reloadtries\":5 , \"reboottries\" : 3\n}\n"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"array form",
     R"([3, 5, 10, 1000, true])"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"array form over lines",
     "\n[\n 3 ,\n 5,10\t,1000\r\n, true ]"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"blank lines after the value",
     "{\"reboottries\":3,\"reloadtries\":5,\"initialwaittries\":10,\"sleeptime\":1000,\"reboot\":true}\n\n\n"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"extra key given twice",
     R"({"comment":"a","reboottries":3,"reloadtries":5,"comment":{"b":[1,2]},"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"extra key with every kind of value",
     R"({"x":[null,true,false,-1.5e+3,0,0.25E-2,"s\"\\\/\b\f\n\r\t\u00e9",{},[],{"a":{"b":[ ]}},[[[]]]],"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"extra key nested deeply",
     R"({"x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{"a":1}]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"key Reboot is an extra key beside reboot",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":false,"Reboot":1})"sv,
     R"(Config(3, 5, 10, 1000, false))"},
    {"key with escapes is compared decoded",
     R"({"reb\u006fot":true,"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000})"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"extra key that is a surrogate pair",
     R"({"\uD83D\uDE00":1,"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"reloadtries 255",
     R"({"reboottries":3,"reloadtries":255,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Config(3, 255, 10, 1000, true))"},
    {"reloadtries 0",
     R"({"reboottries":3,"reloadtries":0,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Config(3, 0, 10, 1000, true))"},
    {"sleeptime 0",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":0,"reboot":true})"sv,
     R"(Config(3, 5, 10, 0, true))"},
    {"sleeptime 2^64-1",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":18446744073709551615,"reboot":true})"sv,
     R"(Config(3, 5, 10, 18446744073709551615, true))"},
    {"reboot false",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":false})"sv,
     R"(Config(3, 5, 10, 1000, false))"},
    {"ignored number too large for a double",
     R"({"x":1e999,"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"ignored string not valid UTF-8",
     "{\"x\":\"\xff\xfe\",\"reboottries\":3,\"reloadtries\":5,\"initialwaittries\":10,\"sleeptime\":1000,\"reboot\":true}"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"ignored string with a lone surrogate",
     R"({"x":"\uDC00\uD800","reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"ignored key not valid UTF-8",
     "{\"x\":{\"\xc0\":1},\"reboottries\":3,\"reloadtries\":5,\"initialwaittries\":10,\"sleeptime\":1000,\"reboot\":true}"sv,
     R"(Config(3, 5, 10, 1000, true))"},
    {"empty file",
     ""sv,
     R"(Error("EOF while parsing a value", line: 1, column: 0))"},
    {"three line feeds",
     "\n\n\n"sv,
     R"(Error("EOF while parsing a value", line: 4, column: 0))"},
    {"only spaces",
     R"(   )"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 3))"},
    {"byte-order mark",
     "\xef\xbb\xbf{\"reboottries\":3,\"reloadtries\":5,\"initialwaittries\":10,\"sleeptime\":1000,\"reboot\":true}"sv,
     R"(Error("expected value", line: 1, column: 1))"},
    {"letter at top level",
     R"(x)"sv,
     R"(Error("expected value", line: 1, column: 1))"},
    {"plus sign at top level",
     R"(+1)"sv,
     R"(Error("expected value", line: 1, column: 1))"},
    {"single-quoted string",
     R"({'reboot':true})"sv,
     R"(Error("key must be a string", line: 1, column: 2))"},
    {"comment",
     "// c\n{\"reboottries\":3,\"reloadtries\":5,\"initialwaittries\":10,\"sleeptime\":1000,\"reboot\":true}"sv,
     R"(Error("expected value", line: 1, column: 1))"},
    {"second object",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true}{"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("trailing characters", line: 1, column: 87))"},
    {"byte after the object",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true} x)"sv,
     R"(Error("trailing characters", line: 1, column: 88))"},
    {"array after the array form",
     R"([3,5,10,1000,true] [1])"sv,
     R"(Error("trailing characters", line: 1, column: 20))"},
    {"trailing comma in object",
     R"({"reboottries":3,})"sv,
     R"(Error("trailing comma", line: 1, column: 18))"},
    {"trailing comma in array form",
     R"([3,5,10,1000,])"sv,
     R"(Error("trailing comma", line: 1, column: 14))"},
    {"trailing comma after fifth element",
     R"([3,5,10,1000,true,])"sv,
     R"(Error("trailing comma", line: 1, column: 19))"},
    {"sixth element",
     R"([3,5,10,1000,true,7])"sv,
     R"(Error("trailing characters", line: 1, column: 19))"},
    {"comma after fifth element then EOF",
     R"([3,5,10,1000,true,)"sv,
     R"(Error("trailing characters", line: 1, column: 18))"},
    {"byte after fifth element",
     R"([3,5,10,1000,true 7])"sv,
     R"(Error("trailing characters", line: 1, column: 19))"},
    {"EOF after fifth element",
     R"([3,5,10,1000,true)"sv,
     R"(Error("EOF while parsing a list", line: 1, column: 17))"},
    {"EOF after [",
     R"([)"sv,
     R"(Error("EOF while parsing a list", line: 1, column: 1))"},
    {"EOF after array comma",
     R"([3,)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 3))"},
    {"missing comma in array",
     R"([3 5)"sv,
     R"(Error("expected `,` or `]`", line: 1, column: 4))"},
    {"comma first in array",
     R"([,3])"sv,
     R"(Error("expected value", line: 1, column: 2))"},
    {"EOF after {",
     R"({)"sv,
     R"(Error("EOF while parsing an object", line: 1, column: 1))"},
    {"EOF after key",
     R"({"reboottries")"sv,
     R"(Error("EOF while parsing an object", line: 1, column: 14))"},
    {"EOF after colon",
     R"({"reboottries":)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 15))"},
    {"EOF after member",
     R"({"reboottries":3)"sv,
     R"(Error("EOF while parsing an object", line: 1, column: 16))"},
    {"EOF after object comma",
     R"({"reboottries":3,)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 17))"},
    {"missing colon",
     R"({"reboottries" 3})"sv,
     R"(Error("expected `:`", line: 1, column: 16))"},
    {"missing comma in object",
     R"({"reboottries":3 "reloadtries":5})"sv,
     R"(Error("expected `,` or `}`", line: 1, column: 18))"},
    {"comma first in object",
     R"({,})"sv,
     R"(Error("key must be a string", line: 1, column: 2))"},
    {"number as key",
     R"({3:1})"sv,
     R"(Error("key must be a string", line: 1, column: 2))"},
    {"key after comma not a string",
     R"({"reboottries":3,4})"sv,
     R"(Error("key must be a string", line: 1, column: 18))"},
    {"EOF in key",
     R"({"reboottr)"sv,
     R"(Error("EOF while parsing a string", line: 1, column: 10))"},
    {"EOF in key escape",
     R"({"a\)"sv,
     R"(Error("EOF while parsing a string", line: 1, column: 4))"},
    {"EOF in key hex escape",
     R"({"a\u00)"sv,
     R"(Error("EOF while parsing a string", line: 1, column: 7))"},
    {"invalid escape in key",
     R"({"a\x":1})"sv,
     R"(Error("invalid escape", line: 1, column: 5))"},
    {"bad hex digit in key",
     R"({"\u12G4":1})"sv,
     R"(Error("invalid escape", line: 1, column: 7))"},
    {"control character in key",
     "{\"a\tb\":1}"sv,
     R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 1, column: 4))"},
    {"line feed in key",
     "{\"a\nb\":1}"sv,
     R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 2, column: 0))"},
    {"lone low surrogate",
     R"({"\uDC00":1})"sv,
     R"(Error("lone leading surrogate in hex escape", line: 1, column: 8))"},
    {"high surrogate then quote",
     R"({"\uD800":1})"sv,
     R"(Error("unexpected end of hex escape", line: 1, column: 9))"},
    {"high surrogate then other escape",
     R"({"\uD800\n":1})"sv,
     R"(Error("unexpected end of hex escape", line: 1, column: 10))"},
    {"high surrogate then high surrogate",
     R"({"\uD800\uD800":1})"sv,
     R"(Error("lone leading surrogate in hex escape", line: 1, column: 14))"},
    {"high surrogate then EOF",
     R"({"\uD800)"sv,
     R"(Error("EOF while parsing a string", line: 1, column: 8))"},
    {"key not valid UTF-8",
     "{\"\xff\":1}"sv,
     R"(Error("invalid unicode code point", line: 1, column: 4))"},
    {"key with overlong UTF-8",
     "{\"\xc0\xaf\":1}"sv,
     R"(Error("invalid unicode code point", line: 1, column: 5))"},
    {"key with UTF-8 surrogate",
     "{\"\xed\xa0\x80\":1}"sv,
     R"(Error("invalid unicode code point", line: 1, column: 6))"},
    {"key with truncated UTF-8",
     "{\"ab\xe2\x82\":1}"sv,
     R"(Error("invalid unicode code point", line: 1, column: 7))"},
    {"key made invalid across an escape",
     "{\"\xc3\\u0041\":1}"sv,
     R"(Error("invalid unicode code point", line: 1, column: 10))"},
    {"leading zero",
     R"({"reboottries":3,"reloadtries":01,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid number", line: 1, column: 33))"},
    {"minus without digit",
     R"({"reboottries":3,"reloadtries":-x,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid number", line: 1, column: 33))"},
    {"point without digit",
     R"({"reboottries":3,"reloadtries":1.x,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid number", line: 1, column: 34))"},
    {"exponent without digit",
     R"({"reboottries":3,"reloadtries":1e,,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid number", line: 1, column: 34))"},
    {"exponent sign without digit",
     R"({"reboottries":3,"reloadtries":1e+,,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid number", line: 1, column: 35))"},
    {"point first",
     R"({"reboottries":3,"reloadtries":.5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected value", line: 1, column: 32))"},
    {"plus sign",
     R"({"reboottries":3,"reloadtries":+1,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected value", line: 1, column: 32))"},
    {"EOF after minus",
     R"({"reboottries":-)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 16))"},
    {"EOF after point",
     R"({"reboottries":1.)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 17))"},
    {"EOF after exponent letter",
     R"({"reboottries":1e)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 17))"},
    {"EOF after exponent sign",
     R"({"reboottries":1e-)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 18))"},
    {"EOF in literal",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":tr)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 83))"},
    {"misspelled literal",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":trie})"sv,
     R"(Error("expected ident", line: 1, column: 84))"},
    {"misspelled null",
     R"({"reboottries":3,"reloadtries":nul,,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected ident", line: 1, column: 35))"},
    {"number out of range",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1e400,"reboot":true})"sv,
     R"(Error("number out of range", line: 1, column: 73))"},
    {"negative number out of range",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":-1e400,"reboot":true})"sv,
     R"(Error("number out of range", line: 1, column: 74))"},
    {"long number out of range",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111,"reboot":true})"sv,
     R"(Error("number out of range", line: 1, column: 468))"},
    {"number out of range at EOF",
     R"({"sleeptime":2e308)"sv,
     R"(Error("number out of range", line: 1, column: 18))"},
    {"exponent past 32 bits",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1e2147483648,"reboot":true})"sv,
     R"(Error("number out of range", line: 1, column: 79))"},
    {"out of range where a boolean is due",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":1e400})"sv,
     R"(Error("number out of range", line: 1, column: 87))"},
    {"out of range at top level",
     R"(1e400)"sv,
     R"(Error("number out of range", line: 1, column: 5))"},
    {"ignored: minus then EOF",
     R"({"x":-)"sv,
     R"(Error("invalid number", line: 1, column: 6))"},
    {"ignored: point then EOF",
     R"({"x":1.)"sv,
     R"(Error("invalid number", line: 1, column: 7))"},
    {"ignored: exponent then EOF",
     R"({"x":1e)"sv,
     R"(Error("invalid number", line: 1, column: 7))"},
    {"ignored: leading zero",
     R"({"x":00,"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid number", line: 1, column: 7))"},
    {"ignored: comma before ]",
     R"({"x":[1,],"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected value", line: 1, column: 9))"},
    {"ignored: comma before }",
     R"({"x":{"a":1,},"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("key must be a string", line: 1, column: 13))"},
    {"ignored: missing comma in array",
     R"({"x":[1 2],"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected `,` or `]`", line: 1, column: 9))"},
    {"ignored: missing comma in object",
     R"({"x":{"a":1 "b":2},"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected `,` or `}`", line: 1, column: 13))"},
    {"ignored: missing colon",
     R"({"x":{"a" 1},"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected `:`", line: 1, column: 11))"},
    {"ignored: number as key",
     R"({"x":{1:2},"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("key must be a string", line: 1, column: 7))"},
    {"ignored: [ closed by }",
     R"({"x":[},"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected value", line: 1, column: 7))"},
    {"ignored: { closed by ]",
     R"({"x":{],"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("key must be a string", line: 1, column: 7))"},
    {"ignored: EOF after [",
     R"({"x":[)"sv,
     R"(Error("EOF while parsing a list", line: 1, column: 6))"},
    {"ignored: EOF after {",
     R"({"x":{)"sv,
     R"(Error("EOF while parsing an object", line: 1, column: 6))"},
    {"ignored: EOF after key",
     R"({"x":{"a")"sv,
     R"(Error("EOF while parsing an object", line: 1, column: 9))"},
    {"ignored: EOF after colon",
     R"({"x":{"a":)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 10))"},
    {"ignored: EOF after array comma",
     R"({"x":[1,)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 8))"},
    {"ignored: EOF after object comma",
     R"({"x":{"a":1,)"sv,
     R"(Error("EOF while parsing an object", line: 1, column: 12))"},
    {"ignored: EOF after element",
     R"({"x":[[1])"sv,
     R"(Error("EOF while parsing a list", line: 1, column: 9))"},
    {"ignored: EOF in string",
     R"({"x":"abc)"sv,
     R"(Error("EOF while parsing a string", line: 1, column: 9))"},
    {"ignored: EOF in literal",
     R"({"x":nul)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 8))"},
    {"ignored: misspelled literal",
     R"({"x":fals,"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected ident", line: 1, column: 10))"},
    {"ignored: invalid escape",
     R"({"x":"\q","reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid escape", line: 1, column: 8))"},
    {"ignored: bad hex digit",
     R"({"x":"\u00z0","reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid escape", line: 1, column: 11))"},
    {"ignored: control character",
     "{\"x\":\"a\x01\",\"reboottries\":3,\"reloadtries\":5,\"initialwaittries\":10,\"sleeptime\":1000,\"reboot\":true}"sv,
     R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 1, column: 8))"},
    {"ignored: byte that begins no value",
     R"({"x":[1,@],"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("expected value", line: 1, column: 9))"},
    {"ignored: EOF after key's colon",
     R"({"x":)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 5))"},
    {"reboottries 300 (anchor: the comma)",
     R"({"reboottries":300,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid value: integer `300`, expected u8", line: 1, column: 19))"},
    {"reloadtries 256",
     R"({"reboottries":3,"reloadtries":256,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid value: integer `256`, expected u8", line: 1, column: 35))"},
    {"reloadtries -1",
     R"({"reboottries":3,"reloadtries":-1,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid value: integer `-1`, expected u8", line: 1, column: 34))"},
    {"reloadtries 3.0",
     R"({"reboottries":3,"reloadtries":3.0,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `3.0`, expected u8", line: 1, column: 35))"},
    {"reloadtries -0",
     R"({"reboottries":3,"reloadtries":-0,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `-0.0`, expected u8", line: 1, column: 34))"},
    {"reloadtries 3e0",
     R"({"reboottries":3,"reloadtries":3e0,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `3.0`, expected u8", line: 1, column: 35))"},
    {"reloadtries 1e2",
     R"({"reboottries":3,"reloadtries":1e2,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `100.0`, expected u8", line: 1, column: 35))"},
    {"reloadtries 5E0",
     R"({"reboottries":3,"reloadtries":5E0,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `5.0`, expected u8", line: 1, column: 35))"},
    {"reloadtries 1.5",
     R"({"reboottries":3,"reloadtries":1.5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1.5`, expected u8", line: 1, column: 35))"},
    {"reloadtries 1e20",
     R"({"reboottries":3,"reloadtries":1e20,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1e20`, expected u8", line: 1, column: 36))"},
    {"reloadtries 1E+5",
     R"({"reboottries":3,"reloadtries":1E+5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `100000.0`, expected u8", line: 1, column: 36))"},
    {"reloadtries -2.5E-3",
     R"({"reboottries":3,"reloadtries":-2.5E-3,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `-0.0025`, expected u8", line: 1, column: 39))"},
    {"reloadtries 0.000e5",
     R"({"reboottries":3,"reloadtries":0.000e5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `0.0`, expected u8", line: 1, column: 39))"},
    {"reloadtries -0.0e-0",
     R"({"reboottries":3,"reloadtries":-0.0e-0,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `-0.0`, expected u8", line: 1, column: 39))"},
    {"reloadtries 12.50e+1",
     R"({"reboottries":3,"reloadtries":12.50e+1,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `125.0`, expected u8", line: 1, column: 40))"},
    {"reloadtries 0.001e3",
     R"({"reboottries":3,"reloadtries":0.001e3,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1.0`, expected u8", line: 1, column: 39))"},
    {"reloadtries 2^64",
     R"({"reboottries":3,"reloadtries":18446744073709551616,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1.8446744073709552e19`, expected u8", line: 1, column: 52))"},
    {"reloadtries 2^64-1",
     R"({"reboottries":3,"reloadtries":18446744073709551615,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid value: integer `18446744073709551615`, expected u8", line: 1, column: 52))"},
    {"reloadtries string",
     R"({"reboottries":3,"reloadtries":"5","initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: string \"5\", expected u8", line: 1, column: 34))"},
    {"reloadtries string with escapes",
     R"({"reboottries":3,"reloadtries":"a\"b\\c\u0001\n\u0000","initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: string \"a\\\"b\\\\c\\u{1}\\n\\0\", expected u8", line: 1, column: 54))"},
    {"reloadtries string with every one-letter escape",
     R"({"reboottries":3,"reloadtries":"\"\\\/\b\f\n\r\t","initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: string \"\\\"\\\\/\\u{8}\\u{c}\\n\\r\\t\", expected u8", line: 1, column: 49))"},
    {"reloadtries string not valid UTF-8",
     "{\"reboottries\":3,\"reloadtries\":\"\xff\",\"initialwaittries\":10,\"sleeptime\":1000,\"reboot\":true}"sv,
     R"(Error("invalid unicode code point", line: 1, column: 34))"},
    {"reloadtries string with lone surrogate",
     R"({"reboottries":3,"reloadtries":"\uDFFF","initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("lone leading surrogate in hex escape", line: 1, column: 38))"},
    {"reloadtries string with UTF-8",
     "{\"reboottries\":3,\"reloadtries\":\"\xc3\xa9\",\"initialwaittries\":10,\"sleeptime\":1000,\"reboot\":true}"sv,
     "Error(\"invalid type: string \\\"\xc3\xa9\\\", expected u8\", line: 1, column: 35)"},
    {"reloadtries true",
     R"({"reboottries":3,"reloadtries":true,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: boolean `true`, expected u8", line: 1, column: 35))"},
    {"reloadtries false",
     R"({"reboottries":3,"reloadtries":false,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: boolean `false`, expected u8", line: 1, column: 36))"},
    {"reloadtries null",
     R"({"reboottries":3,"reloadtries":null,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: null, expected u8", line: 1, column: 35))"},
    {"reloadtries array",
     R"({"reboottries":3,"reloadtries":[5],"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: sequence, expected u8", line: 1, column: 32))"},
    {"reloadtries object",
     R"({"reboottries":3,"reloadtries":{"a":5},"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("invalid type: map, expected u8", line: 1, column: 32))"},
    {"reloadtries 300 before a line feed",
     "{\n\"reloadtries\": 300\n}"sv,
     R"(Error("invalid value: integer `300`, expected u8", line: 3, column: 0))"},
    {"reloadtries 300 before CR LF",
     "{\r\n\"reloadtries\":300\r\n}"sv,
     R"(Error("invalid value: integer `300`, expected u8", line: 2, column: 18))"},
    {"reloadtries 300 at EOF",
     R"({"reloadtries":300)"sv,
     R"(Error("invalid value: integer `300`, expected u8", line: 1, column: 18))"},
    {"sleeptime 2^64",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":18446744073709551616,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1.8446744073709552e19`, expected u64", line: 1, column: 88))"},
    {"sleeptime -5",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":-5,"reboot":true})"sv,
     R"(Error("invalid value: integer `-5`, expected u64", line: 1, column: 70))"},
    {"sleeptime -2^63",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":-9223372036854775808,"reboot":true})"sv,
     R"(Error("invalid value: integer `-9223372036854775808`, expected u64", line: 1, column: 88))"},
    {"sleeptime below -2^63",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":-9223372036854775809,"reboot":true})"sv,
     R"(Error("invalid type: floating point `-9.223372036854776e18`, expected u64", line: 1, column: 88))"},
    {"sleeptime 1e15",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1e15,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1000000000000000.0`, expected u64", line: 1, column: 72))"},
    {"sleeptime 1e16",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1e16,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1e16`, expected u64", line: 1, column: 72))"},
    {"sleeptime 123456.789e3",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":123456.789e3,"reboot":true})"sv,
     R"(Error("invalid type: floating point `123456789.0`, expected u64", line: 1, column: 80))"},
    {"sleeptime 0.1",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":0.1,"reboot":true})"sv,
     R"(Error("invalid type: floating point `0.1`, expected u64", line: 1, column: 71))"},
    {"sleeptime 0.0001",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":0.0001,"reboot":true})"sv,
     R"(Error("invalid type: floating point `0.0001`, expected u64", line: 1, column: 74))"},
    {"sleeptime 0.00001",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":0.00001,"reboot":true})"sv,
     R"(Error("invalid type: floating point `0.00001`, expected u64", line: 1, column: 75))"},
    {"sleeptime 1e-7",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1e-7,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1e-7`, expected u64", line: 1, column: 72))"},
    {"sleeptime 1.5e300",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1.5e300,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1.5e300`, expected u64", line: 1, column: 75))"},
    {"sleeptime 1e-400",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1e-400,"reboot":true})"sv,
     R"(Error("invalid type: floating point `0.0`, expected u64", line: 1, column: 74))"},
    {"sleeptime -1e-400",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":-1e-400,"reboot":true})"sv,
     R"(Error("invalid type: floating point `-0.0`, expected u64", line: 1, column: 75))"},
    {"sleeptime smallest subnormal",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":5e-324,"reboot":true})"sv,
     R"(Error("invalid type: floating point `5e-324`, expected u64", line: 1, column: 74))"},
    {"sleeptime largest double",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1.7976931348623157e308,"reboot":true})"sv,
     R"(Error("invalid type: floating point `1.7976931348623157e308`, expected u64", line: 1, column: 90))"},
    {"sleeptime 0.1 with many digits",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":0.1000000000000000055511151231257827,"reboot":true})"sv,
     R"(Error("invalid type: floating point `0.1`, expected u64", line: 1, column: 104))"},
    {"sleeptime 0e999999999999",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":0e999999999999,"reboot":true})"sv,
     R"(Error("invalid type: floating point `0.0`, expected u64", line: 1, column: 82))"},
    {"sleeptime halfway float rounds to even",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":9007199254740993.0,"reboot":true})"sv,
     R"(Error("invalid type: floating point `9007199254740992.0`, expected u64", line: 1, column: 86))"},
    {"sleeptime just above halfway",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":9007199254740993.00000000000000000000000001,"reboot":true})"sv,
     R"(Error("invalid type: floating point `9007199254740994.0`, expected u64", line: 1, column: 111))"},
    {"reboot 1",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":1})"sv,
     R"(Error("invalid type: integer `1`, expected a boolean", line: 1, column: 83))"},
    {"reboot string true",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":"true"})"sv,
     R"(Error("invalid type: string \"true\", expected a boolean", line: 1, column: 87))"},
    {"reboot null",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":null})"sv,
     R"(Error("invalid type: null, expected a boolean", line: 1, column: 85))"},
    {"reboot array",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":[true]})"sv,
     R"(Error("invalid type: sequence, expected a boolean", line: 1, column: 82))"},
    {"reboot -1.5",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":-1.5})"sv,
     R"(Error("invalid type: floating point `-1.5`, expected a boolean", line: 1, column: 86))"},
    {"missing reboot, brace alone on line 6",
     "{\n  \"reboottries\": 3,\n  \"reloadtries\": 5,\n  \"initialwaittries\": 10,\n  \"sleeptime\": 1000\n}"sv,
     R"(Error("missing field `reboot`", line: 6, column: 1))"},
    {"empty object",
     R"({})"sv,
     R"(Error("missing field `reboottries`", line: 1, column: 2))"},
    {"missing sleeptime and reboot",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10})"sv,
     R"(Error("missing field `sleeptime`", line: 1, column: 55))"},
    {"Reboot instead of reboot",
     R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"Reboot":true})"sv,
     R"(Error("missing field `reboot`", line: 1, column: 86))"},
    {"duplicate field",
     R"({"reboottries":3,"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
     R"(Error("duplicate field `reboottries`", line: 1, column: 31))"},
    {"duplicate field, blank before colon",
     "{\"reboottries\":3,\"reboottries\" \n :3}"sv,
     R"(Error("duplicate field `reboottries`", line: 2, column: 2))"},
    {"duplicate field without colon",
     R"({"reboottries":3,"reboottries" 3})"sv,
     R"(Error("duplicate field `reboottries`", line: 1, column: 32))"},
    {"duplicate field at EOF",
     R"({"reboottries":3,"reboottries"  )"sv,
     R"(Error("duplicate field `reboottries`", line: 1, column: 32))"},
    {"duplicate written with an escape",
     R"({"reboot":true,"reb\u006fot":true})"sv,
     R"(Error("duplicate field `reboot`", line: 1, column: 29))"},
    {"array [1,2,3]",
     R"([1,2,3])"sv,
     R"(Error("invalid length 3, expected struct Config with 5 elements", line: 1, column: 7))"},
    {"array [1, 2, 3] then more",
     R"([1, 2, 3] )"sv,
     R"(Error("invalid length 3, expected struct Config with 5 elements", line: 1, column: 9))"},
    {"empty array",
     R"([])"sv,
     R"(Error("invalid length 0, expected struct Config with 5 elements", line: 1, column: 2))"},
    {"array of four",
     R"([3,5,10,1000])"sv,
     R"(Error("invalid length 4, expected struct Config with 5 elements", line: 1, column: 13))"},
    {"array with a wrong element",
     R"([3,5,10,1000,1])"sv,
     R"(Error("invalid type: integer `1`, expected a boolean", line: 1, column: 15))"},
    {"array with 256",
     R"([3,256,10,1000,true])"sv,
     R"(Error("invalid value: integer `256`, expected u8", line: 1, column: 7))"},
    {"top-level null",
     R"(null)"sv,
     R"(Error("invalid type: null, expected struct Config", line: 1, column: 4))"},
    {"top-level true",
     R"(true)"sv,
     R"(Error("invalid type: boolean `true`, expected struct Config", line: 1, column: 4))"},
    {"top-level false then more",
     R"(false )"sv,
     R"(Error("invalid type: boolean `false`, expected struct Config", line: 1, column: 5))"},
    {"top-level integer",
     R"(42)"sv,
     R"(Error("invalid type: integer `42`, expected struct Config", line: 1, column: 2))"},
    {"top-level integer then a line feed",
     "42\n"sv,
     R"(Error("invalid type: integer `42`, expected struct Config", line: 2, column: 0))"},
    {"top-level negative float",
     R"(-3.5 )"sv,
     R"(Error("invalid type: floating point `-3.5`, expected struct Config", line: 1, column: 5))"},
    {"top-level string",
     R"("abc")"sv,
     R"(Error("invalid type: string \"abc\", expected struct Config", line: 1, column: 5))"},
    {"top-level string with quote and backslash",
     R"("a\"b\\c")"sv,
     R"(Error("invalid type: string \"a\\\"b\\\\c\", expected struct Config", line: 1, column: 9))"},
    {"top-level misspelled literal",
     R"(nulx)"sv,
     R"(Error("expected ident", line: 1, column: 4))"},
    {"top-level EOF in literal",
     R"(tru)"sv,
     R"(Error("EOF while parsing a value", line: 1, column: 3))"},
    {"top-level leading zero",
     R"(00)"sv,
     R"(Error("invalid number", line: 1, column: 2))"},
    {"NUL after a member",
     "{\"reboottries\":3\x00"sv,
     R"(Error("expected `,` or `}`", line: 1, column: 17))"},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// Holds no state of its own; the row comes from GetParam(). Many faults appear in the table twice,
// under a field and under an ignored key, because the expected errors differ: {"reboottries":-
// gives "EOF while parsing a value", while {"x":- gives "invalid number". Likewise a comma before
// a closing brace is a "trailing comma" in the outer object but "key must be a string" inside an
// ignored one. Keep both rows when changing either.
class ReadConfigCase : public ::testing::TestWithParam<Case> {};

// The path without a descriptor, so a row that fails here points to parsing and not to file
// reading. The rows also fix how numbers are classed: 300 for reloadtries is an integer of invalid
// value, but 18446744073709551616, one more than a uint64_t holds, counts as a floating point
// number and is an invalid type, even for sleeptime.
TEST_P(ReadConfigCase, FromBytes) {
  EXPECT_EQ(outcome(read_config_from_bytes(GetParam().input)), GetParam().expected);
}

// Expects the same text as FromBytes for the same row, which holds the two entry points to
// identical messages and positions. Most rows fit in one chunk, so boundaries are left to the next
// test.
TEST_P(ReadConfigCase, FromFile) {
  EXPECT_EQ(outcome_from_file(GetParam().input), GetParam().expected);
}

// The file is read in chunks: line feeds put in front move the text across a
// chunk boundary, and only the line numbers may change.
TEST_P(ReadConfigCase, FromFileAcrossChunkBoundary) {
  // The number is how many bytes of the row's text still fall into the first chunk. Small values
  // split the opening bytes, such as a bracket from the key after it, and 20 reaches past the
  // first key into the value or the next key of a typical row. A text no longer than the number
  // stays within one chunk.
  for (const std::size_t before_boundary : {1, 2, 3, 7, 20}) {
    // With a chunk of 4096 bytes and before_boundary 1 this gives 4095 line feeds, so the first
    // byte of the text is the last of the chunk and the second byte needs another read.
    const std::size_t lines = kConfigChunkSize - before_boundary;
    // Line feeds are blanks to JSON, so they may stand before any value. They also leave the
    // columns alone, since each one starts a new line at column 0; spaces as filler would shift
    // the column of every error on the first line.
    const std::string input = std::string(lines, '\n') + std::string(GetParam().input);
    EXPECT_EQ(outcome_from_file(input), with_lines_added(std::string(GetParam().expected), lines))
        << "with " << lines << " line feeds in front";
  }
}

// gtest wants parameter names that are unique and made of letters, digits and underscores.
// Replacing characters alone would break the first rule: "ignored: EOF after [" and "ignored: EOF
// after {" both turn into ignored__EOF_after__, and the index in front keeps them apart. Row 0
// becomes 0_object_on_one_line. Inserting a row renumbers those behind it, so a test filter should
// match the words and not the number.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    // The ranges are written out, so the answer depends neither on the locale nor on whether char
    // is signed, both of which matter with isalnum.
    const bool plain =
        (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    name += plain ? *c : '_';
  }
  return name;
}

// ValuesIn copies the rows, and each copy runs through all the TEST_P bodies of ReadConfigCase. A
// new row in kCases is therefore picked up by the memory, file and chunk tests without further
// work.
INSTANTIATE_TEST_SUITE_P(Table, ReadConfigCase, ::testing::ValuesIn(kCases), case_name);

// Builds the errors by hand, without the reader, and so reaches messages and positions that no
// table input gives, such as an empty message or a line of 18446744073709551615.
TEST(DescribeConfigError, EscapesQuotesBackslashesAndControlCharacters) {
  // Holds a whole ConfigError, whose members are filled in declaration order: message, line,
  // column. Reordering that struct would break these rows.
  struct DescribeCase {
    ConfigError error;
    std::string_view expected;
  };
  const DescribeCase cases[] = {
      {{"missing field `reboot`", 6, 1}, R"(Error("missing field `reboot`", line: 6, column: 1))"},
      {{"Is a directory (os error 21)", 0, 0},
       R"j(Error("Is a directory (os error 21)", line: 0, column: 0))j"},
      {{R"(invalid type: string "a\"b\\c", expected u8)", 1, 9},
       R"(Error("invalid type: string \"a\\\"b\\\\c\", expected u8", line: 1, column: 9))"},
      {{"control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
       R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 2, column: 0))"},
      {{std::string("t\tn\nr\rz\0.", 9), 1, 1}, R"(Error("t\tn\nr\rz\0.", line: 1, column: 1))"},
      {{"\x01\x1f\x7f", 1, 1}, R"(Error("\u{1}\u{1f}\u{7f}", line: 1, column: 1))"},
      {{"\xc2\x85 \xc2\xa0 \xc3\xa9", 1, 1},
       "Error(\"\\u{85} \xc2\xa0 \xc3\xa9\", line: 1, column: 1)"},
      {{"", 18446744073709551615u, 18446744073709551615u},
       R"(Error("", line: 18446744073709551615, column: 18446744073709551615))"},
  };
  // The rows have no names; a failure is told apart by the two texts that EXPECT_EQ prints.
  for (const auto& c : cases) {
    EXPECT_EQ(describe_config_error(c.error), c.expected);
  }
}

// A configuration file in a scratch directory.
class ConfigFile : public ::testing::Test {
 protected:
  // Uses one fixed file name, so a test has one such file at a time. Inside this namespace
  // testing:: means the program's own test helpers, and gtest's namespace is reached with a
  // leading ::, as in the base class. The qualified call in the body is needed too, because this
  // method hides the helper of the same name.
  std::string write_file(std::string_view bytes) {
    const std::string path = dir_ / "conf";
    // EXPECT_TRUE and not ASSERT_TRUE, as a fatal assertion returns without a value and this
    // method has to return a string. After a failed write the path still comes back, with the
    // failure already on record.
    EXPECT_TRUE(testing::write_file(path, std::string(bytes)));
    return path;
  }
  // gtest builds a new fixture object for each test, so each has its own directory and the tests
  // can't see one another's files.
  testing::TempDir dir_;
};

// Covers a regular file on disk, opened the way read_config asks for, in place of the in-memory
// file of the table tests. The line feed after the last brace is part of the check: blanks may
// follow the value.
TEST_F(ConfigFile, ReadsAFileAndClosesIt) {
  const std::string path = write_file(
      "{\n  \"reboottries\": 3,\n  \"reloadtries\": 5,\n"
      "  \"initialwaittries\": 10,\n  \"sleeptime\": 1000,\n"
      "  \"reboot\": true\n}\n");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Has to stop the test. With fd at -1 the later fd_is_closed(fd) would hold for nothing, since
  // fcntl fails with EBADF on that number as well.
  ASSERT_GE(fd, 0);
  EXPECT_EQ(outcome(read_config(Fd(fd))), "Config(3, 5, 10, 1000, true)");
  EXPECT_TRUE(fd_is_closed(fd));
}

TEST_F(ConfigFile, ClosesTheFileOnAnError) {
  const std::string path = write_file(
      "{\n  \"reboottries\": 3,\n  \"reloadtries\": 5,\n"
      "  \"initialwaittries\": 10,\n  \"sleeptime\": 1000\n}\n");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(outcome(read_config(Fd(fd))), R"(Error("missing field `reboot`", line: 6, column: 1))");
  EXPECT_TRUE(fd_is_closed(fd));
}

TEST_F(ConfigFile, ADirectoryFailsAtTheFirstReadWithoutPosition) {
  const std::string path = dir_ / "sub";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(outcome(read_config(Fd(fd))),
            R"j(Error("Is a directory (os error 21)", line: 0, column: 0))j");
  EXPECT_TRUE(fd_is_closed(fd));
}

// A descriptor of -1 needs no check by the caller: the failure comes out as an ordinary
// ConfigError with the system's text for EBADF, number 9, and no position.
TEST(ReadConfigFd, ABadDescriptorIsAReadError) {
  EXPECT_EQ(outcome(read_config(Fd(-1))),
            R"j(Error("Bad file descriptor (os error 9)", line: 0, column: 0))j");
}

// Reads of /proc/self/mem stop with EIO at an unmapped page, which gives a
// real descriptor that yields some bytes and then fails.
class FailingFd {
 public:
  // Lays the bytes against the end of a mapped area with a hole right behind it, then opens the
  // process's own memory at the first of them. A reader gets exactly these bytes and an error
  // after them, where a normal file would report its end. If a step fails the object is still
  // built, and usable() tells.
  explicit FailingFd(std::string_view bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages and leaves at least one byte over: 5 bytes with pages of 4096 give
    // 4096, while 4096 bytes give 8192. Empty input still gets one page, so mmap and munmap are
    // not called with a length of zero.
    size_ = (bytes.size() / page + 1) * page;
    // Asks for one page more than is kept. Owning that page first is what lets the code turn it
    // into a hole at a known address.
    void* area =
        mmap(nullptr, size_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Leaves area_ null and fd_ at -1, so the destructor has nothing to unmap and usable() is
    // false.
    if (area == MAP_FAILED) {
      return;
    }
    area_ = static_cast<char*>(area);
    // Makes the address right after the area invalid, which is what stops the read. The tests rely
    // on the hole staying unmapped until the reader is done.
    munmap(area_ + size_, page);
    // Moves the data to the far end, so its last byte borders on the hole. With 5 bytes in a page
    // of 4096, start is 4091 bytes into the area; were the data at the front, the reader would
    // first get thousands of zero bytes.
    char* start = area_ + size_ - bytes.size();
    std::memcpy(start, bytes.data(), bytes.size());
    // In this file the offset is an address in the process. A read that begins in the area and
    // runs into the hole returns the bytes before it, and the next read, starting at the hole,
    // fails with EIO.
    fd_ = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    // The offset must be the address of the first byte, as address 0, where a new descriptor
    // starts, is not mapped. If the seek fails the descriptor is of no use, so it is closed and
    // set back to -1, which makes usable() false.
    if (fd_ >= 0 &&
        lseek(fd_, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start)), SEEK_SET) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  // Unmaps size_ bytes, without the extra page, which is gone already. The descriptor reads from
  // this memory, so the object has to outlive the reads made through it.
  ~FailingFd() {
    if (area_ != nullptr) {
      munmap(area_, size_);
    }
  }
  // Hands the descriptor over to the caller, who must see that it is closed, and leaves -1 behind.
  // Ask usable() before this call, since it answers false afterwards.
  int release() { return std::exchange(fd_, -1); }
  // False when the mapping, the open or the seek failed, and also once release() has been called.
  bool usable() const { return fd_ >= 0; }

 private:
  // Null means that nothing is mapped; the destructor depends on it.
  char* area_ = nullptr;
  // The part that stays mapped, in whole pages and without the hole.
  std::size_t size_ = 0;
  int fd_ = -1;
};

// Fixes which position a failed read reports. Before the value begins and after it is complete
// there is none, so line and column are 0. Within the value it is the last byte read:
// {"reboottries": 3, is 18 bytes long and gives column 18. The literal nul shows that this holds
// for a value at top level too, with column 3.
TEST(ReadConfigFd, ReadErrorPositions) {
  {
    // A trial with one byte shows whether this process may open its own memory file and set its
    // offset. It comes first so that a machine without that ability is dealt with here and not by
    // the ASSERT_TRUE in the loop. The inner block ends the trial's mapping before the rows begin.
    FailingFd probe("x");
    if (!probe.usable()) {
      ORVELTA_SKIP_UNLESS_CI("/proc/self/mem cannot be read here");
    }
  }
  // In the last two rows the fault is settled by the bytes already there, so the expected text is
  // the syntax error and not the read error. A reader that looked one byte further before
  // reporting would fail them.
  const Case cases[] = {
      {"before the value", "  \n "sv,
       R"j(Error("Input/output error (os error 5)", line: 0, column: 0))j"},
      {"after the value",
       R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"
       "\n "sv,
       R"j(Error("Input/output error (os error 5)", line: 0, column: 0))j"},
      {"after the array form", "[3,5,10,1000,true]"sv,
       R"j(Error("Input/output error (os error 5)", line: 0, column: 0))j"},
      {"after a member", R"({"reboottries": 3,)"sv,
       R"j(Error("Input/output error (os error 5)", line: 1, column: 18))j"},
      {"in a number", "{\n\"reboottries\":30"sv,
       R"j(Error("Input/output error (os error 5)", line: 2, column: 16))j"},
      {"in a key", R"({"reb)"sv,
       R"j(Error("Input/output error (os error 5)", line: 1, column: 5))j"},
      {"in an ignored value", R"({"x":[[[1,)"sv,
       R"j(Error("Input/output error (os error 5)", line: 1, column: 10))j"},
      {"in a literal", "nul"sv,
       R"j(Error("Input/output error (os error 5)", line: 1, column: 3))j"},
      {"before the last brace",
       R"({"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true)"sv,
       R"j(Error("Input/output error (os error 5)", line: 1, column: 85))j"},
      {"after the fifth element", "[3,5,10,1000,true"sv,
       R"j(Error("Input/output error (os error 5)", line: 1, column: 17))j"},
      // A comma after the fifth element is an error whatever follows it.
      {"after a comma after the fifth element", "[3,5,10,1000,true,"sv,
       R"(Error("trailing characters", line: 1, column: 18))"},
      // A repeated key is an error whatever follows it.
      {"after a repeated key", R"({"reboottries":3,"reboottries")"sv,
       R"(Error("duplicate field `reboottries`", line: 1, column: 30))"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that its memory stays mapped until read_config has returned and
    // is gone before the next row.
    FailingFd source(c.input);
    ASSERT_TRUE(source.usable());
    // After this the number belongs to the Fd made in the next statement; source keeps the memory
    // but no longer the descriptor.
    const int fd = source.release();
    // The name is added because several rows expect the very same text, which alone would not show
    // which one failed.
    EXPECT_EQ(outcome(read_config(Fd(fd))), c.expected) << c.name;
    EXPECT_TRUE(fd_is_closed(fd)) << c.name;
  }
}

// 300000 bytes of string fill more than 73 chunks of 4096, so the column has to be carried
// correctly over many refills. The string belongs to an extra key, and its end must still be found
// exactly.
TEST(ReadConfigFd, LongStringAcrossManyChunks) {
  // The text before the first a is 12 bytes long, so the letters take columns 13 to 300012, the
  // closing quote 300013 and the control character 300014.
  const std::string input = R"({"comment":")" + std::string(300000, 'a') + "\"\x01";
  // The control character is the first byte after the closing quote: not in a
  // string any more, so it is a missing comma.
  EXPECT_EQ(outcome_from_file(input), R"(Error("expected `,` or `}`", line: 1, column: 300014))");
  // The same text without the closing quote. The control character now lies inside the string, one
  // column earlier at 300013, and the error is a different one.
  const std::string unterminated = R"({"comment":")" + std::string(300000, 'a') + "\x01";
  EXPECT_EQ(
      outcome_from_file(unterminated),
      R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 1, column: 300013))");
}

// Chosen together with the stack of on_small_stack: at one byte of stack per level, a million
// levels would already need almost four times its 262144 bytes. Lowering this number weakens the
// nesting tests without making them fail, and the columns in UnclosedDeepValues are written out
// for this very value.
constexpr std::size_t kDeep = 1000000;
// Ends with the closing brace but has no opening one, so it fits behind an object that is already
// open and a comma.
constexpr std::string_view kFiveKeys =
    R"("reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})";
// What outcome gives for the five values in kFiveKeys; change the two together.
constexpr std::string_view kAccepted = "Config(3, 5, 10, 1000, true)";

// Two million brackets as the value of the extra key "x", with the required fields after them.
// Getting the full Config back proves that skipping stopped at exactly the matching bracket, for
// one too few or too many would make what follows an error.
std::string deep_arrays() {
  return R"({"x":)" + std::string(kDeep, '[') + std::string(kDeep, ']') + "," +
         std::string(kFiveKeys);
}

// Each level opens with the five bytes {"a": and so the openings take five million bytes behind a
// prefix of five. UnclosedDeepValues cuts the text by this arithmetic, so the two must change
// together.
std::string deep_objects() {
  std::string text = R"({"x":)";
  for (std::size_t i = 0; i < kDeep; ++i) {
    text += R"({"a":)";
  }
  // The innermost key needs a value after its colon; a brace straight after it would be a syntax
  // error.
  text += "1";
  text += std::string(kDeep, '}');
  return text + "," + std::string(kFiveKeys);
}

// Runs `read` on a thread with a small stack: a reader that recursed per
// level of nesting would overflow it.
template <typename Read>
std::string on_small_stack(Read read) {
  // A thread's start function gets a single pointer, so the callable and the place for its result
  // travel in one object. It lives on this function's stack, which is sound because the thread is
  // joined before the function returns.
  struct Job {
    Read* read;
    std::string result;
  } job{&read, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB for the reader and all it calls. The large inputs are built by the calling thread and
  // held in heap strings, so they take nothing from it.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        // The result is text and the comparison is left to the calling thread, so no assertion
        // runs on the small stack. Reading job.result over there is in order because pthread_join
        // comes first.
        j->result = (*j->read)();
        return nullptr;
      },
      &job);
  // The attributes matter just while the thread is being created, so they can go at once, whether
  // or not that worked.
  pthread_attr_destroy(&attr);
  // pthread functions return the error number and do not set errno. Without a thread the handle
  // has no value, so the join must not be reached; the text returned here matches no expected
  // outcome and makes the test fail.
  if (rc != 0) {
    return "pthread_create failed";
  }
  // Must come before job.result is read and before job goes out of scope, as the thread writes to
  // it until it ends.
  pthread_join(thread, nullptr);
  return job.result;
}

// A reader that used stack for each level would crash the whole test program here and not just
// fail a comparison. Both entry points are run, since the file version also has to keep its place
// in the nesting across some 490 chunks.
TEST(ReadConfigNesting, MillionDeepArraysUnderAnExtraKey) {
  const std::string input = deep_arrays();
  // Capturing input by reference is fine, because on_small_stack waits for its thread and input
  // outlives the call.
  EXPECT_EQ(on_small_stack([&] { return outcome(read_config_from_bytes(input)); }), kAccepted);
  EXPECT_EQ(on_small_stack([&] { return outcome_from_file(input); }), kAccepted);
}

// Objects add a key and a colon at each level and close with another bracket, so they take other
// steps than arrays do. Deep objects read from a file are covered by the last row of
// UnclosedDeepValues.
TEST(ReadConfigNesting, MillionDeepObjectsUnderAnExtraKey) {
  const std::string input = deep_objects();
  EXPECT_EQ(on_small_stack([&] { return outcome(read_config_from_bytes(input)); }), kAccepted);
}

// The file ends with the nesting still open. The message must name the innermost container left
// open, a list or an object, and the position is the last byte of the input.
TEST(ReadConfigNesting, UnclosedDeepValues) {
  // Owns its input, unlike Case: these texts are put together at run time, and a string_view on
  // such a temporary would dangle as soon as the row was built.
  struct DeepCase {
    std::string input;
    std::string_view expected;
  };
  // The prefix is 5 bytes, so a million brackets end at column 1000005, and one closing bracket
  // more makes it 1000006 with 999999 lists still open. The third row keeps the prefix, the
  // 5000000 bytes of openings and the innermost 1, which is 5 + 5 * 1000000 + 1 = 5000006, and
  // drops all closing braces.
  const DeepCase cases[] = {
      {R"({"x":)" + std::string(kDeep, '['),
       R"(Error("EOF while parsing a list", line: 1, column: 1000005))"},
      {R"({"x":)" + std::string(kDeep, '[') + "]",
       R"(Error("EOF while parsing a list", line: 1, column: 1000006))"},
      {deep_objects().substr(0, 5 + 5 * kDeep + 1),
       R"(Error("EOF while parsing an object", line: 1, column: 5000006))"},
  };
  for (const DeepCase& c : cases) {
    EXPECT_EQ(on_small_stack([&] { return outcome(read_config_from_bytes(c.input)); }), c.expected);
    EXPECT_EQ(on_small_stack([&] { return outcome_from_file(c.input); }), c.expected);
  }
}

TEST(ReadConfigKeys, OnlyExactFieldNamesMatch) {
  // Keys that are near misses of a field name are extra keys, so the field
  // itself stays missing.
  const Case cases[] = {
      {"prefix",
       R"({"reboottriesX":1,"reboottries":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
       kAccepted},
      {"longer than any name", R"({"initialwaittriesinitialwaittries":1})"sv,
       R"(Error("missing field `reboottries`", line: 1, column: 38))"},
      {"shorter",
       R"({"reboottrie":1,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
       R"(Error("missing field `reboottries`", line: 1, column: 85))"},
      {"escaped all through",
       R"({"\u0072\u0065\u0062\u006f\u006f\u0074\u0074\u0072\u0069\u0065\u0073":3,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true})"sv,
       kAccepted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_config_from_bytes(c.input)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvelta
