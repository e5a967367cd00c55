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
void append_seconds(std::string& out, double seconds) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof text)
    out.append(text, static_cast<std::size_t>(length));
}

}  // namespace

std::string metrics_text(const PassReport& report) {
  std::string out;
  out.reserve(1400);
  header(out, "last_pass_end_timestamp_seconds", "When the last pass ended (Unix time).");
  out += kPrefix;
  out += "last_pass_end_timestamp_seconds ";
  append_seconds(out, report.end_seconds);
  out += '\n';

  header(out, "last_pass_outcome", "How the last pass ended: 1 for its outcome, 0 for the others.");
  for (std::size_t i = 0; i < kOutcomeLabels.size(); ++i) {
    out += kPrefix;
    out += "last_pass_outcome{outcome=\"";
    out += kOutcomeLabels[i];
    out += "\"} ";
    out += i == static_cast<std::size_t>(report.outcome) ? '1' : '0';
    out += '\n';
  }

  header(out, "last_pass_repair_cycles", "Driver reloads made by the last pass.");
  out += kPrefix;
  out += "last_pass_repair_cycles ";
  append_decimal(out, report.repair_cycles);
  out += '\n';

  header(out, "last_pass_duration_seconds", "How long the last pass took.");
  out += kPrefix;
  out += "last_pass_duration_seconds ";
  append_seconds(out, report.duration_seconds);
  out += '\n';

  header(out, "consecutive_reboots",
         "Reboots in a row started by the network checker (its stored count).");
  out += kPrefix;
  out += "consecutive_reboots ";
  append_decimal(out, report.reboot_count);
  out += '\n';
  return out;
}

}  // namespace orvelta
