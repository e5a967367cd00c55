/*
 * Builds the two Prometheus textfile bodies, one for a pass and one for the link watcher, by
 * appending to a string that the entry point returns. Plain values go through gauge, which writes
 * the HELP and TYPE lines and one sample; metrics with labels call header once and then write
 * their own samples, so the lines of a metric stay together. Names taken from a report pass
 * through append_label_value, which escapes them and replaces broken UTF-8. Nothing is kept
 * between calls and no file is touched.
 */
#include "metrics.h"

#include <cstdio>

#include "number_text.h"

namespace orvelta {
namespace {

constexpr std::string_view kPrefix = "orvelta_network_vuzovur_";

void header(std::string& out, std::string_view name, std::string_view help) {
  out += "# HELP ";
  out += kPrefix;
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += kPrefix;
  out += name;
  out += " gauge\n";
}

// Seconds with millisecond precision; the exporter reads it as a float.
std::string seconds_text(double seconds) {
  // The 32 bytes hold 27 digits before the point, the point, three decimals and the NUL. A longer
  // number takes the "0" below instead of being cut to a wrong value.
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
    return "0";
  return std::string(text, static_cast<std::size_t>(length));
}

std::string decimal_text(std::uint64_t value) {
  std::string text;
  append_decimal(text, value);
  return text;
}

// A metric of one sample, with its HELP and TYPE lines.
void gauge(std::string& out, std::string_view name, std::string_view help,
           const std::string& value) {
  header(out, name, help);
  out += kPrefix;
  out += name;
  out += ' ';
  out += value;
  out += '\n';
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_length(std::string_view text) {
  // The cast matters where char is signed: 0xC3 would be negative there and pass the ASCII test
  // below. `text` must not be empty, as byte 0 is read at once.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return 1;
  // `low` and `high` bound the second byte alone; later bytes take the full 0x80 to 0xBF. ED A0
  // 80, for example, has lead 0xED, so `high` is 0x9F, and 0xA0 is refused.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF end here: continuation bytes with no lead, overlong
    // two-byte forms, and leads past the last code point.
    return 0;
  }
  // The size is tested first, so a sequence cut off at the end of the text is refused before a
  // byte past it is read.
  if (text.size() < length || byte(1) < low || byte(1) > high)
    return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF)
      return 0;
  }
  return length;
}

// `value` between double quotes, as the text format wants a label value.
void append_label_value(std::string& out, std::string_view value) {
  out += '"';
  while (!value.empty()) {
    const std::size_t length = utf8_length(value);
    if (length == 0) {
      // U+FFFD in UTF-8. One byte is dropped, not the whole broken sequence, so decoding resumes
      // at the next byte and a good character after a bad one is kept.
      out += "\xEF\xBF\xBD";
      value.remove_prefix(1);
      continue;
    }
    // The lead byte of a longer sequence is at least 0xC2, so these comparisons can match one-byte
    // characters only.
    const char c = value.front();
    if (c == '\\' || c == '"')
      out += '\\';
    if (c == '\n')
      out += "\\n";
    else
      out.append(value.substr(0, length));
    value.remove_prefix(length);
  }
  out += '"';
}

// One sample per adapter of `value`'s flag, labelled with its interface and driver.
void adapter_gauge(std::string& out, std::string_view name, std::string_view help,
                   const std::vector<AdapterReport>& adapters,
                   bool (*value)(const AdapterReport&)) {
  header(out, name, help);
  for (const AdapterReport& adapter : adapters) {
    out += kPrefix;
    out += name;
    out += "{interface=";
    append_label_value(out, adapter.interface);
    out += ",driver=";
    append_label_value(out, adapter.driver);
    out += value(adapter) ? "} 1\n" : "} 0\n";
  }
}

}  // namespace

std::string metrics_text(const PassReport& report) {
  std::string out;
  // An estimate that saves reallocations; longer text still grows the string.
  out.reserve(2400 + 300 * report.adapters.size());
  gauge(out, "last_pass_end_timestamp_seconds", "When the last pass ended (Unix time).",
        seconds_text(report.end_seconds));
  header(out, "last_pass_outcome", "How the last pass ended: 1 for its outcome, 0 for the others.");
  for (std::size_t i = 0; i < kOutcomeLabels.size(); ++i) {
    out += kPrefix;
    out += "last_pass_outcome{outcome=\"";
    out += kOutcomeLabels[i];
    out += "\"} ";
    // The outcome's number is the index into kOutcomeLabels, so the enum and the array must keep
    // the same order.
    out += i == static_cast<std::size_t>(report.outcome) ? '1' : '0';
    out += '\n';
  }
  gauge(out, "last_pass_repair_cycles", "Driver reloads made by the last pass.",
        decimal_text(report.repair_cycles));
  gauge(out, "last_pass_duration_seconds", "How long the last pass took.",
        seconds_text(report.duration_seconds));
  gauge(out, "consecutive_reboots",
        "Reboots in a row started by the network checker (its stored count).",
        decimal_text(report.reboot_count));
  header(out, "last_pass_connected_interface",
         "The interface the last pass counted as connected (up, not loopback, any address, "
         "carrier or not): 1 with its name, 0 without a label when there was none.");
  out += kPrefix;
  out += "last_pass_connected_interface";
  if (report.connected_interface.empty()) {
    out += " 0\n";
  } else {
    out += "{interface=";
    append_label_value(out, report.connected_interface);
    out += "} 1\n";
  }
  adapter_gauge(out, "last_pass_adapter_carrier",
                "Each adapter whose driver a repair reloads, as the last pass ended: 1 with a "
                "carrier (a cable in, a link partner up), 0 without.",
                report.adapters, [](const AdapterReport& a) { return a.carrier; });
  adapter_gauge(out, "last_pass_adapter_address",
                "Each adapter whose driver a repair reloads, as the last pass ended: 1 with an IP "
                "address (an IPv6 link-local one too), 0 without.",
                report.adapters, [](const AdapterReport& a) { return a.has_address; });
  return out;
}

std::string watch_metrics_text(const WatchReport& report) {
  std::string out;
  gauge(out, "watch_last_loss_timestamp_seconds",
        "When the link watcher last saw the box lose its last connected interface (Unix time; 0: "
        "not since it started).",
        seconds_text(report.last_loss_seconds));
  gauge(out, "watch_last_start_timestamp_seconds",
        "When the link watcher last had a pass started, systemctl taking the start (Unix time; 0: "
        "not since it started).",
        seconds_text(report.last_start_seconds));
  return out;
}

}  // namespace orvelta
