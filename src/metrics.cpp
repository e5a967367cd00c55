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

}  // namespace

std::string metrics_text(const PassReport& report) {
  std::string out;
  out.reserve(1400);
  gauge(out, "last_pass_end_timestamp_seconds", "When the last pass ended (Unix time).",
        seconds_text(report.end_seconds));
  header(out, "last_pass_outcome", "How the last pass ended: 1 for its outcome, 0 for the others.");
  for (std::size_t i = 0; i < kOutcomeLabels.size(); ++i) {
    out += kPrefix;
    out += "last_pass_outcome{outcome=\"";
    out += kOutcomeLabels[i];
    out += "\"} ";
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
  return out;
}

}  // namespace orvelta
