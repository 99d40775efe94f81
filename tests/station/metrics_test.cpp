// A station's live metrics as a scrape reads them: the address they are
// served at, label values escaped, every family led by its HELP and TYPE,
// histogram buckets cumulative, one state gauge at 1 a position.
#include "station/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "station/station.h"

namespace {

// --- The address ----------------------------------------------------------------------

struct AddressCase {
    // The instantiation's name generator and PrintTo both use this, so it must be a valid
    // test-name identifier that differs from every other case's name.
    const char* name;
    const char* text;
    // This says whether ParseMetricsAddress should accept the text. When it is false, host and
    // port go unread, and the test instead checks that the output is untouched and that the error
    // quotes the text.
    bool ok;
    const char* host;  // when ok
    // This is the expected port for accepted cases. Refused cases carry 0 here, and it is not
    // checked for them.
    std::uint16_t port;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class MetricsAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MetricsAddressTest, ReadsWhatItShouldAndRefusesTheRest) {
    const AddressCase& c = GetParam();
    // The output is seeded with a value that no case parses to. A refused parse that wrote
    // anything into it would then show as a mismatch in the else branch.
    MetricsAddress address{"untouched", 1};
    std::string error;
    // ASSERT rather than EXPECT, because with the wrong result the branch below would check the
    // wrong things.
    ASSERT_EQ(ParseMetricsAddress(c.text, address, error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        // Written out, it reads back the same.
        MetricsAddress back;
        // This is a round trip through FormatMetricsAddress. The written form must be accepted
        // again, including the brackets around an IPv6 host such as [::1]:9464, and it must give
        // an equal address.
        ASSERT_TRUE(ParseMetricsAddress(FormatMetricsAddress(address), back, error)) << error;
        EXPECT_EQ(back, address);
    } else {
        EXPECT_EQ(address, (MetricsAddress{"untouched", 1})) << "left as it was";
        // The error message must contain the refused text exactly as it was given.
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetricsAddressTest,
    ::testing::Values(
        // A port alone is this computer alone.
        AddressCase{"port_alone", "9464", true, "127.0.0.1", 9464},
        AddressCase{"colon_port", ":9464", true, "127.0.0.1", 9464},
        AddressCase{"every_network", "0.0.0.0:9464", true, "0.0.0.0", 9464},
        AddressCase{"lowest_port", "10.1.2.3:1", true, "10.1.2.3", 1},
        AddressCase{"highest_port", "10.1.2.3:65535", true, "10.1.2.3", 65535},
        AddressCase{"name", "station-3.line.example:9100", true, "station-3.line.example", 9100},
        AddressCase{"ipv6", "[::1]:9464", true, "::1", 9464},
        AddressCase{"ipv6_any", "[::]:9464", true, "::", 9464},
        AddressCase{"empty", "", false, "", 0}, AddressCase{"colon_alone", ":", false, "", 0},
        AddressCase{"port_zero", "0", false, "", 0},
        AddressCase{"port_too_large", "65536", false, "", 0},
        AddressCase{"port_far_too_large", "99999999999999999999", false, "", 0},
        AddressCase{"no_port", "127.0.0.1:", false, "", 0},
        AddressCase{"address_alone", "127.0.0.1", false, "", 0},
        AddressCase{"signed_port", "+9464", false, "", 0},
        AddressCase{"negative_port", "host:-1", false, "", 0},
        AddressCase{"blank_in_port", "9464 ", false, "", 0},
        AddressCase{"blank_in_address", "my host:9464", false, "", 0},
        AddressCase{"ipv6_without_brackets", "::1:9464", false, "", 0},
        AddressCase{"empty_brackets", "[]:9464", false, "", 0},
        AddressCase{"url", "http://127.0.0.1:9464", false, "", 0}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

// --- The text -------------------------------------------------------------------------

TEST(MetricsTextTest, LabelValuesEscapeBackslashQuoteAndLineFeedOnly) {
    // Each pair is a raw value and its expected escaped form. Only backslash, double quote and
    // line feed are escaped. Tab, carriage return, non-ASCII UTF-8 and an embedded NUL all pass
    // through; the NUL case gives an explicit length of 6 so that the literal is not cut at the
    // NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"tab\tand CR\r", "tab\tand CR\r"},  // not escaped by the format
        {"Линия 3", "Линия 3"},              // UTF-8 as it is
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& [value, escaped] : cases) {
        EXPECT_EQ(EscapeLabelValue(value), escaped) << value;
    }
}

// A scrape's samples: "name{labels}" -> value, and the families in the
// order their HELP and TYPE lines came.
struct Scrape {
    // The key is the sample's name with its labels, exactly as printed. The value is the text
    // after the last space, kept as unparsed text.
    std::map<std::string, std::string> samples;
    // Holds the remainder of each TYPE line, such as "download_units_total counter", in the order
    // the lines appear.
    std::vector<std::string> families;  // "name type"
    // Collects every departure from the expected layout that Read finds. Callers expect this to be
    // empty.
    std::vector<std::string> problems;
};

// Records the metric name of each HELP line, checks that the following TYPE names the same metric,
// and files every other line as a sample under the latest TYPE. Samples are split at the last
// space, so label values that hold spaces stay inside the key.
Scrape Read(const std::string& text) {
    Scrape s;
    // A final line without a line feed would still be read by getline, so the ending is checked
    // separately here.
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << "ends in a line feed";
    std::istringstream in(text);
    std::string line, help;
    while (std::getline(in, line)) {
        if (line.starts_with("# HELP ")) {
            // Takes the name between "# HELP " and the next space. If no space follows, find
            // returns npos and substr takes the rest of the line.
            help = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            const std::string rest = line.substr(7);
            // Only the latest HELP is kept, so a TYPE that follows another family's HELP, or has
            // no HELP at all, is reported.
            if (rest.substr(0, rest.find(' ')) != help) {
                s.problems.push_back("TYPE without its HELP: " + line);
            }
            s.families.push_back(rest);
            continue;
        }
        const std::size_t blank = line.rfind(' ');
        // A line with no space, or one that comes before any TYPE, has no family to belong to.
        if (blank == std::string::npos || s.families.empty()) {
            s.problems.push_back("not a sample: " + line);
            continue;
        }
        const std::string series = line.substr(0, blank);
        // This is a prefix check against the current family's name. The bucket, _sum and _count
        // series therefore all pass under download_unit_seconds.
        if (!series.starts_with(s.families.back().substr(0, s.families.back().find(' ')))) {
            s.problems.push_back("outside its family: " + line);
        }
        // emplace fails on a key already present, which catches a series that is printed twice.
        if (!s.samples.emplace(series, line.substr(blank + 1)).second) {
            s.problems.push_back("twice: " + line);
        }
    }
    return s;
}

// The four info values given here reappear as the labels of download_station_info in the
// fresh-station test.
StationMetrics Metrics(std::size_t positions, const std::string& station = "vm") {
    return StationMetrics(StationMetricsInfo{station, "1.2.3.4", 2, "ab12"}, positions);
}

TEST(MetricsTextTest, AFreshStationHasEverySeriesAtZeroUnderItsFamily) {
    const StationMetrics metrics = Metrics(2);
    const Scrape s = Read(metrics.Text());
    EXPECT_TRUE(s.problems.empty()) << ::testing::PrintToString(s.problems);
    EXPECT_EQ(s.families, (std::vector<std::string>{
                              "download_units_total counter", "download_unit_seconds histogram",
                              "download_position_state gauge", "download_station_info gauge",
                              "download_records_failed_total counter"}));
    // 3 results, 12 buckets and +Inf, _sum and _count, 5 states, for each
    // of the 2 positions; the info and the records failed once.
    EXPECT_EQ(s.samples.size(), 2u * (3 + 13 + 2 + 5) + 2);
    EXPECT_EQ(s.samples.at(R"(download_units_total{station="vm",position="2",result="failed"})"),
              "0");
    // Positions are printed 1-based, and a fresh position starts in the stopped state.
    EXPECT_EQ(s.samples.at(R"(download_position_state{station="vm",position="1",state="stopped"})"),
              "1");
    EXPECT_EQ(s.samples.at(R"(download_station_info{station="vm",version="1.2.3.4",type="2",)"
                           R"(image_sha256="ab12"})"),
              "1");
    EXPECT_EQ(s.samples.at(R"(download_records_failed_total{station="vm"})"), "0");
}

// Units count as the station counts them: passed when done, failed for
// every other end, and those the operator stopped apart.
TEST(MetricsTextTest, UnitsCountByPositionAsPassedFailedOrInterrupted) {
    StationMetrics metrics = Metrics(3);
    // UnitEnded takes a 0-based position, so index 0 is printed as position="1".
    metrics.UnitEnded(0, UnitResult::Done, 3);
    metrics.UnitEnded(0, UnitResult::Done, 3);
    // Each of these six results adds to the failed count of position 3, which is how the 6 below
    // comes about.
    for (const UnitResult failed :
         {UnitResult::NoMachine, UnitResult::Stopped, UnitResult::Silent, UnitResult::PortLost,
          UnitResult::EndedEarly, UnitResult::PortRefused}) {
        metrics.UnitEnded(2, failed, 1);
    }
    metrics.UnitEnded(2, UnitResult::Interrupted, 1);
    // Index 3 is past the last index (2) of the three positions, so no count may change.
    metrics.UnitEnded(3, UnitResult::Done, 1);  // no position 4: ignored
    metrics.RecordFailed();
    const Scrape s = Read(metrics.Text());
    EXPECT_TRUE(s.problems.empty()) << ::testing::PrintToString(s.problems);
    // Keeps only the non-zero download_units_total samples. The comparison below then also proves
    // that every other result and position stayed at 0.
    std::map<std::string, std::string> nonZero;
    for (const auto& [series, value] : s.samples) {
        if (series.starts_with("download_units_total") && value != "0") {
            nonZero[series] = value;
        }
    }
    EXPECT_EQ(nonZero,
              (std::map<std::string, std::string>{
                  {R"(download_units_total{station="vm",position="1",result="passed"})", "2"},
                  {R"(download_units_total{station="vm",position="3",result="failed"})", "6"},
                  {R"(download_units_total{station="vm",position="3",result="interrupted"})", "1"},
              }));
    EXPECT_EQ(s.samples.at(R"(download_records_failed_total{station="vm"})"), "1");
}

TEST(MetricsTextTest, HistogramBucketsAreCumulativeWithBoundsInclusive) {
    StationMetrics metrics = Metrics(1);
    // On a bound, just past it, within the first, past the last; a time
    // that is not one counts as 0 s rather than spoil the sum.
    for (const double seconds : {1.0, 1.0001, 0.25, 7.5, 7.5, 700.0, -3.0, std::nan("")}) {
        metrics.UnitEnded(0, UnitResult::Done, seconds);
    }
    const Scrape s = Read(metrics.Text());
    const std::string at = R"(download_unit_seconds_bucket{station="vm",position="1",le=")";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", "4"},   {"2", "5"},   {"5", "5"},    {"10", "7"}, {"15", "7"},
        {"20", "7"},  {"30", "7"},  {"45", "7"},   {"60", "7"}, {"120", "7"},
        {"300", "7"}, {"600", "7"}, {"+Inf", "8"},
    };
    for (const auto& [le, count] : expected) {
        EXPECT_EQ(s.samples.at(at + le + "\"}"), count) << "le " << le;
    }
    EXPECT_EQ(s.samples.at(R"(download_unit_seconds_count{station="vm",position="1"})"), "8");
    // The expected sum leaves out -3 and NaN, which shows that both were added as 0. The two are
    // compared as doubles, so the check does not depend on how the text writes the number.
    EXPECT_DOUBLE_EQ(
        std::stod(s.samples.at(R"(download_unit_seconds_sum{station="vm",position="1"})")),
        1 + 1.0001 + 0.25 + 7.5 + 7.5 + 700);
}

TEST(MetricsTextTest, EachPositionHasOneStateAtOne) {
    StationMetrics metrics = Metrics(3);
    // StateIs also takes a 0-based position.
    metrics.StateIs(0, PositionState::Programming);
    metrics.StateIs(1, PositionState::WaitingForScan);
    metrics.StateIs(1, PositionState::Finishing);  // the last one told counts
    metrics.StateIs(7, PositionState::Waiting);    // no such position: ignored
    const Scrape s = Read(metrics.Text());
    const std::vector<std::string> states = {"stopped", "waiting", "programming", "finishing",
                                             "waiting_for_scan"};
    // These are the expected states by index. Index 0 is programming, index 1 is finishing from
    // its later call, and index 2 was never told, so it is still stopped.
    const std::vector<std::string> now = {"programming", "finishing", "stopped"};
    for (std::size_t p = 0; p < now.size(); ++p) {
        for (const std::string& state : states) {
            const std::string series = R"(download_position_state{station="vm",position=")" +
                                       std::to_string(p + 1) + R"(",state=")" + state + "\"}";
            // Exactly one of the five state series for each position may be 1.
            EXPECT_EQ(s.samples.at(series), state == now[p] ? "1" : "0") << series;
        }
    }
}

TEST(MetricsTextTest, TheStationsNameIsEscapedInEverySeries) {
    // The name holds quotes, a backslash and a line feed, and each of them must be escaped
    // wherever the name appears as a label.
    StationMetrics metrics = Metrics(1, "line \"3\"\\b\nnew");
    metrics.UnitEnded(0, UnitResult::Done, 2);
    const std::string text = metrics.Text();
    const std::string label = R"(station="line \"3\"\\b\nnew")";
    std::istringstream in(text);
    int samples = 0;
    for (std::string line; std::getline(in, line);) {
        // HELP and TYPE lines are skipped. Every sample line must carry the escaped label, which
        // also shows that no raw line feed split a sample across lines.
        if (!line.starts_with("#")) {
            ++samples;
            EXPECT_NE(line.find(label), std::string::npos) << line;
        }
    }
    // One position's 23 samples, plus the info sample and the records-failed counter, make 25.
    EXPECT_EQ(samples, 3 + 13 + 2 + 5 + 2);
}

}  // namespace
