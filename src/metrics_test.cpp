/*
 * Pins the text that metrics_text and watch_metrics_text produce. Two tests compare a whole file,
 * so a change of wording, order or number format shows at once; the others search the text for
 * single lines or for their absence. A table of interface names, given as raw bytes, drives
 * LabelValueTest, which sends each name through both the connected interface's sample and an
 * adapter's sample. Each test builds its own report and no file is read or written.
 */
#include "metrics.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orvelta {
namespace {

// The whole file as the node exporter reads it: every metric with its HELP
// and TYPE, the outcome as one sample per label.
TEST(MetricsText, TheWholeTextfile) {
  // The values follow the order in which PassReport declares its members, so a member added or
  // moved there changes what they mean here. The two adapters carry opposite flags: if carrier and
  // address were swapped, the comparison would fail.
  const PassReport report{PassOutcome::RebootStarted,
                          5,
                          1765891234.5678,
                          12.3456,
                          2,
                          "docker0",
                          {{"eno1", "e1000e", false, true}, {"wlp2s0", "iwlwifi", true, false}}};
  // The times show the rounding to three decimals: 1765891234.5678 becomes 1765891234.568 and
  // 12.3456 becomes 12.346.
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
      "orvelta_network_vuzovur_consecutive_reboots 2\n"
      "# HELP orvelta_network_vuzovur_last_pass_connected_interface The interface the last pass "
      "counted as connected (up, not loopback, any address, carrier or not): 1 with its name, 0 "
      "without a label when there was none.\n"
      "# TYPE orvelta_network_vuzovur_last_pass_connected_interface gauge\n"
      "orvelta_network_vuzovur_last_pass_connected_interface{interface=\"docker0\"} 1\n"
      "# HELP orvelta_network_vuzovur_last_pass_adapter_carrier Each adapter whose driver a repair "
      "reloads, as the last pass ended: 1 with a carrier (a cable in, a link partner up), 0 "
      "without.\n"
      "# TYPE orvelta_network_vuzovur_last_pass_adapter_carrier gauge\n"
      "orvelta_network_vuzovur_last_pass_adapter_carrier{interface=\"eno1\",driver=\"e1000e\"} 0\n"
      "orvelta_network_vuzovur_last_pass_adapter_carrier{interface=\"wlp2s0\",driver=\"iwlwifi\"} "
      "1\n"
      "# HELP orvelta_network_vuzovur_last_pass_adapter_address Each adapter whose driver a repair "
      "reloads, as the last pass ended: 1 with an IP address (an IPv6 link-local one too), 0 "
      "without.\n"
      "# TYPE orvelta_network_vuzovur_last_pass_adapter_address gauge\n"
      "orvelta_network_vuzovur_last_pass_adapter_address{interface=\"eno1\",driver=\"e1000e\"} 1\n"
      "orvelta_network_vuzovur_last_pass_adapter_address{interface=\"wlp2s0\",driver=\"iwlwifi\"} "
      "0\n",
      metrics_text(report));
}

// Goes through every pair of outcome and label: with seven labels that is 49 sample lines, of
// which the seven with equal indexes must end in 1. The outcome is cast from the index, so this
// ties the mark to the position in the array, not to the enumerator's name; the whole-file test
// above ties the name RebootStarted to its label.
TEST(MetricsText, EachOutcomeMarksItsOwnLabel) {
  for (std::size_t i = 0; i < kOutcomeLabels.size(); ++i) {
    PassReport report;
    report.outcome = static_cast<PassOutcome>(i);
    const std::string text = metrics_text(report);
    for (std::size_t j = 0; j < kOutcomeLabels.size(); ++j) {
      const std::string sample =
          "{outcome=\"" + std::string(kOutcomeLabels[j]) + "\"} " + (i == j ? "1" : "0") + "\n";
      // The outcome and the expected line are added to the failure message, as the loop alone
      // would not tell which pair failed.
      EXPECT_NE(std::string::npos, text.find(sample)) << kOutcomeLabels[i] << " " << sample;
    }
  }
}

// A duration of -3 has to come out as 0.000, which seconds_text gets by replacing a negative value
// before it formats it.
TEST(MetricsText, AClockThatWentBackIsNoNegativeDuration) {
  PassReport report;
  report.duration_seconds = -3;
  EXPECT_NE(std::string::npos, metrics_text(report).find(
                                   "orvelta_network_vuzovur_last_pass_duration_seconds 0.000\n"));
}

// No connected interface: one sample without a label; no adapter: the
// adapters' metrics with no sample at all.
TEST(WatchMetricsText, TheWholeTextfile) {
  // The second time is 0, the value for "not since the watcher started". It goes through the same
  // formatting as a real time, so it is written as 0.000 and not left out.
  EXPECT_EQ(
      "# HELP orvelta_network_vuzovur_watch_last_loss_timestamp_seconds When the link watcher last "
      "saw the box lose its last connected interface (Unix time; 0: not since it started).\n"
      "# TYPE orvelta_network_vuzovur_watch_last_loss_timestamp_seconds gauge\n"
      "orvelta_network_vuzovur_watch_last_loss_timestamp_seconds 1797548868.161\n"
      "# HELP orvelta_network_vuzovur_watch_last_start_timestamp_seconds When the link watcher "
      "last had a pass started, systemctl taking the start (Unix time; 0: not since it "
      "started).\n"
      "# TYPE orvelta_network_vuzovur_watch_last_start_timestamp_seconds gauge\n"
      "orvelta_network_vuzovur_watch_last_start_timestamp_seconds 0.000\n",
      watch_metrics_text({1797548868.161, 0}));
}

TEST(MetricsText, NothingConnectedAndNoAdapters) {
  const std::string text = metrics_text(PassReport{});
  // The newline in front ties the match to the start of a line, and the one behind it to a bare 0
  // without a label.
  EXPECT_NE(std::string::npos,
            text.find("\norvelta_network_vuzovur_last_pass_connected_interface 0\n"));
  // The TYPE line followed directly by the next HELP line shows that no sample stands between
  // them.
  EXPECT_NE(std::string::npos,
            text.find("# TYPE orvelta_network_vuzovur_last_pass_adapter_carrier gauge\n# HELP "));
  EXPECT_EQ(std::string::npos, text.find("{interface="));
  EXPECT_EQ('\n', text.back());
  // The adapter address metric is the last one written, so without adapters the text must end with
  // its TYPE line.
  EXPECT_EQ("# TYPE orvelta_network_vuzovur_last_pass_adapter_address gauge\n",
            text.substr(text.rfind("# TYPE")));
}

// One row of the table below. `name` becomes part of the test's name, so it must be unique and
// hold only characters that GoogleTest takes there, such as letters and digits.
struct LabelCase {
  const char* name;
  std::string interface;  // bytes, as the kernel names it
  std::string label;      // as the textfile writes it
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. Without
// it, a failure would show the struct as a dump of its bytes.
void PrintTo(const LabelCase& c, std::ostream* os) {
  *os << c.name;
}

class LabelValueTest : public ::testing::TestWithParam<LabelCase> {};

// An interface name is any bytes but '/', ':', blanks and NUL; the exporter
// takes a label value only as UTF-8 with \\, \" and \n escaped.
TEST_P(LabelValueTest, EscapedAndUtf8) {
  const LabelCase& c = GetParam();
  PassReport report;
  report.connected_interface = c.interface;
  report.adapters.push_back({c.interface, "e1000e", true, true});
  const std::string text = metrics_text(report);
  // The label ends at its closing quote, without the brace, because the two samples go on
  // differently: one with "} 1", the other with the driver label.
  const std::string label = "{interface=\"" + c.label + "\"";
  EXPECT_NE(std::string::npos,
            text.find("orvelta_network_vuzovur_last_pass_connected_interface" + label + "} 1\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("orvelta_network_vuzovur_last_pass_adapter_carrier" +
                                         label + ",driver=\"e1000e\"} 1\n"))
      << text;
}

// A broken sequence gives one U+FFFD per byte, so the cut one expects two, the surrogate three and
// the one above the last code point four. The StrayBytes literals are split because a hex escape
// takes all hex digits that follow: "\xFFb" would be read as a single escape.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelValueTest,
    ::testing::Values(LabelCase{"Plain", "enp3s0", "enp3s0"},
                      LabelCase{"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c"},
                      LabelCase{"LineEnd", "a\nb", "a\\nb"},
                      LabelCase{"Utf8Kept", "w\xC3\xA4n\xE2\x82\xAC\xF0\x9F\x98\x80",
                                "w\xC3\xA4n\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      LabelCase{"StrayBytes",
                                "a\xFF"
                                "b\x80",
                                "a\xEF\xBF\xBD"
                                "b\xEF\xBF\xBD"},
                      LabelCase{"CutSequence", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LabelCase{"Overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LabelCase{"Surrogate", "\xED\xA0\x80",
                                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LabelCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80",
                                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvelta
