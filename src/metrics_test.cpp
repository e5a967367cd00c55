#include "metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelta {
namespace {

// The whole file as the node exporter reads it: every metric with its HELP
// and TYPE, the outcome as one sample per label.
TEST(MetricsText, TheWholeTextfile) {
  const PassReport report{PassOutcome::RebootStarted, 5, 1765891234.5678, 12.3456, 2};
  EXPECT_EQ(
      "# HELP orvelta_network_vuzovur_last_pass_end_timestamp_seconds When the last pass ended "
      "(Unix time).\n"
      "# TYPE orvelta_network_vuzovur_last_pass_end_timestamp_seconds gauge\n"
      "orvelta_network_vuzovur_last_pass_end_timestamp_seconds 1765891234.568\n"
      "# HELP orvelta_network_vuzovur_last_pass_outcome How the last pass ended: 1 for its "
      "outcome, 0 for the others.\n"
      "# TYPE orvelta_network_vuzovur_last_pass_outcome gauge\n"
      "orvelta_network_vuzovur_last_pass_outcome{outcome=\"connected_on_load\"} 0\n"
      "orvelta_network_vuzovur_last_pass_outcome{outcome=\"repaired\"} 0\n"
      "orvelta_network_vuzovur_last_pass_outcome{outcome=\"not_repaired\"} 0\n"
      "orvelta_network_vuzovur_last_pass_outcome{outcome=\"reboot_started\"} 1\n"
      "orvelta_network_vuzovur_last_pass_outcome{outcome=\"reboot_limit_reached\"} 0\n"
      "orvelta_network_vuzovur_last_pass_outcome{outcome=\"reboot_failed\"} 0\n"
      "orvelta_network_vuzovur_last_pass_outcome{outcome=\"fatal_stop\"} 0\n"
      "# HELP orvelta_network_vuzovur_last_pass_repair_cycles Driver reloads made by the last "
      "pass.\n"
      "# TYPE orvelta_network_vuzovur_last_pass_repair_cycles gauge\n"
      "orvelta_network_vuzovur_last_pass_repair_cycles 5\n"
      "# HELP orvelta_network_vuzovur_last_pass_duration_seconds How long the last pass took.\n"
      "# TYPE orvelta_network_vuzovur_last_pass_duration_seconds gauge\n"
      "orvelta_network_vuzovur_last_pass_duration_seconds 12.346\n"
      "# HELP orvelta_network_vuzovur_consecutive_reboots Reboots in a row started by the network "
      "checker (its stored count).\n"
      "# TYPE orvelta_network_vuzovur_consecutive_reboots gauge\n"
      "orvelta_network_vuzovur_consecutive_reboots 2\n",
      metrics_text(report));
}

TEST(MetricsText, EachOutcomeMarksItsOwnLabel) {
  for (std::size_t i = 0; i < kOutcomeLabels.size(); ++i) {
    PassReport report;
    report.outcome = static_cast<PassOutcome>(i);
    const std::string text = metrics_text(report);
    for (std::size_t j = 0; j < kOutcomeLabels.size(); ++j) {
      const std::string sample =
          "{outcome=\"" + std::string(kOutcomeLabels[j]) + "\"} " + (i == j ? "1" : "0") + "\n";
      EXPECT_NE(std::string::npos, text.find(sample)) << kOutcomeLabels[i] << " " << sample;
    }
  }
}

TEST(MetricsText, AClockThatWentBackIsNoNegativeDuration) {
  PassReport report;
  report.duration_seconds = -3;
  EXPECT_NE(std::string::npos, metrics_text(report).find(
                                   "orvelta_network_vuzovur_last_pass_duration_seconds 0.000\n"));
}

}  // namespace
}  // namespace orvelta
