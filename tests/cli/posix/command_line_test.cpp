// The command lines of download-cli and target-sim: every bad one refused
// alike (one line naming the option, a blank line, the usage, exit status
// 2), and download-cli's options as its parser keeps them.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/posix/cli_process.h"
#include "tools/cli/cli_options.h"

namespace {

struct RefusalCase {
    // Used only through the generator lambda at the end of each INSTANTIATE_TEST_SUITE_P, which
    // makes it the test's suffix, so each name must be unique within its suite and use only
    // characters gtest accepts in a test name.
    const char* name;
    // The words that follow the program's path, in order. download-cli gets them through RunCli;
    // target-sim gets them appended after DT_TARGET_SIM_PATH. An empty-string word such as
    // "--port=" is still a word of its own.
    std::vector<std::string> args;
    // Compared without any line ending, because each test appends the ending it expects.
    std::string says;  // the line after "PROGRAM: "
};

// gtest picks up this overload by argument-dependent lookup, since it sits in the same namespace
// as RefusalCase. A failing case is then reported by its name rather than as the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// --- download-cli --------------------------------------------------------------

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Holds no state of its own; the TEST_P below runs once for every RefusalCase in the instantiation
// that follows it.
class CliRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Its standard error holds the one line and the usage exactly as --help
// prints it, and nothing else; nothing goes to standard output. (Under Wine
// both end their lines as --help does there.)
TEST_P(CliRefusalTest, OneLineThenTheUsageAndStatus2) {
    const RefusalCase& c = GetParam();
    // --help is run afresh for each case, so the usage that is expected is whatever this build
    // prints and the test keeps no copy of it.
    const auto help = RunCli({"--help"});
    // Without a good --help there is nothing to compare the refusal against, so the case stops
    // here instead of reporting a mismatch that means nothing.
    ASSERT_EQ(help.exitStatus, 0);
    // The line ending is taken from --help's own output: if any "\r\n" appears there, the
    // refusal's own lines must end that way too. For example, a help.out of "Usage: ...\r\n" makes
    // the expected text "download-cli: X\r\n\r\n" followed by that usage.
    const std::string newline = help.out.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const auto r = RunCli(c.args);
    // Streaming r.err into the failure shows what the program actually said when its status was
    // not 2.
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // The match is exact: the message line, one empty line, then the usage byte for byte. For
    // short_unknown that is "download-cli: unknown option -x\n\n" followed by the usage, and any
    // extra output or trailing space fails it.
    EXPECT_EQ(r.err, "download-cli: " + c.says + newline + newline + help.out);
}

// None of these gets as far as reading the image, which need not exist.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CliRefusalTest,
    ::testing::Values(
        RefusalCase{
            "unknown", {"--type", "1", "--frobnicate", "a.UPL"}, "unknown option --frobnicate"},
        RefusalCase{"unknown_with_value", {"--speed=fast", "a.UPL"}, "unknown option --speed"},
        RefusalCase{"short_unknown", {"-x", "a.UPL"}, "unknown option -x"},
        RefusalCase{"type_missing_at_end", {"a.UPL", "--type"}, "--type needs a machine type"},
        RefusalCase{"type_followed_by_option",
                    {"--type", "--port", "/dev/ttyUSB0", "a.UPL"},
                    "--type needs a machine type"},
        RefusalCase{"type_out_of_range", {"--type=3", "a.UPL"}, "--type takes 0, 1 or 2, not 3"},
        RefusalCase{
            "type_not_a_digit", {"--type", "01", "a.UPL"}, "--type takes 0, 1 or 2, not 01"},
        RefusalCase{
            "port_missing", {"--type", "1", "a.UPL", "--port"}, "--port needs a device path"},
        RefusalCase{
            "port_empty", {"--type", "1", "--port=", "a.UPL"}, "--port needs a device path"},
        RefusalCase{"port_serial_empty",
                    {"--type", "1", "--port", "serial:", "a.UPL"},
                    "--port serial: needs a serial number"},
        RefusalCase{"port_location_empty",
                    {"--type", "1", "--port=location:", "a.UPL"},
                    "--port location: needs a USB location (such as 1-1.4)"},
        // The prefixes are read in any case.
        RefusalCase{"port_serial_empty_in_capitals",
                    {"--type", "1", "--port", "SERIAL:", "a.UPL"},
                    "--port SERIAL: needs a serial number"},
        RefusalCase{"port_location_empty_in_mixed_case",
                    {"--type", "1", "--port", "Location:", "a.UPL"},
                    "--port Location: needs a USB location (such as 1-1.4)"},
        RefusalCase{"timeout_zero",
                    {"--type", "1", "--timeout", "0", "a.UPL"},
                    "--timeout takes a positive number of seconds"},
        RefusalCase{"timeout_words",
                    {"--type", "1", "--timeout=ten", "a.UPL"},
                    "--timeout takes a positive number of seconds"},
        RefusalCase{
            "timeout_missing", {"--type", "1", "a.UPL", "--timeout"}, "--timeout needs seconds"},
        RefusalCase{"record_missing",
                    {"--type", "1", "--record", "--json", "a.UPL"},
                    "--record needs a file"},
        RefusalCase{
            "flag_with_value", {"--type", "1", "--json=yes", "a.UPL"}, "--json takes no value"},
        RefusalCase{"sha_missing",
                    {"--type", "1", "a.UPL", "--expect-sha256"},
                    "--expect-sha256 needs 64 hex digits"},
        RefusalCase{"sha_short",
                    {"--type", "1", "--expect-sha256", kSha.substr(1), "a.UPL"},
                    "--expect-sha256 takes 64 hex digits"},
        RefusalCase{"sha_long",
                    {"--type", "1", "--expect-sha256", kSha + "0", "a.UPL"},
                    "--expect-sha256 takes 64 hex digits"},
        RefusalCase{"sha_not_hex",
                    {"--type", "1", "--expect-sha256=" + kSha.substr(1) + "g", "a.UPL"},
                    "--expect-sha256 takes 64 hex digits"},
        RefusalCase{"sha_with_prefix",
                    {"--type", "1", "--expect-sha256", "0x" + kSha.substr(2), "a.UPL"},
                    "--expect-sha256 takes 64 hex digits"},
        RefusalCase{
            "two_images", {"--type", "1", "a.UPL", "b.UPL"}, "only one image, please: b.UPL"},
        RefusalCase{"no_image", {"--type", "1"}, "no image file given"},
        RefusalCase{"no_type", {"a.UPL"}, "--type is required"},
        RefusalCase{"parallel_one_port",
                    {"--type", "1", "--parallel", "--loop", "--port", "/dev/ttyUSB0", "a.UPL"},
                    "--parallel needs at least two --port"},
        // One port twice, however it is spelt: serial numbers in any case.
        RefusalCase{
            "port_twice",
            {"--type", "1", "--parallel", "--port", "serial:ft1", "--port", "SERIAL:FT1", "a.UPL"},
            "--port SERIAL:FT1 is given twice (first as serial:ft1)"},
        RefusalCase{
            "station_with_type",
            {"--station", "line.station", "--type", "1"},
            "--station takes its settings from the file: give it alone, with --json, --fast, "
            "--unit-ids or --metrics"},
        RefusalCase{"unit_ids_without_positions",
                    {"--type", "1", "--unit-ids", "a.UPL"},
                    "--unit-ids binds IDs to fixture positions: give it with --parallel --loop or "
                    "--station"},
        // Serial numbers and the limit: the station file's rules, a record
        // file to keep them by, and a station's units to go to.
        RefusalCase{"serial_first_missing",
                    {"--type", "1", "a.UPL", "--serial-first"},
                    "--serial-first needs a serial number"},
        RefusalCase{"serial_first_words",
                    {"--type", "1", "--serial-first", "one", "a.UPL"},
                    "--serial-first takes a whole number"},
        RefusalCase{"serial_last_signed",
                    {"--type", "1", "--serial-last=+5", "a.UPL"},
                    "--serial-last takes a whole number"},
        RefusalCase{"serial_last_past_64_bits",
                    {"--type", "1", "--serial-last", "18446744073709551616", "a.UPL"},
                    "--serial-last takes a whole number"},
        RefusalCase{"serial_step_zero",
                    {"--type", "1", "--serial-step", "0", "a.UPL"},
                    "--serial-step takes a whole number from 1"},
        RefusalCase{"serial_offset_past_32_bits",
                    {"--type", "1", "--serial-offset", "0x100000000", "a.UPL"},
                    "--serial-offset takes a byte offset (decimal, or hex after 0x)"},
        RefusalCase{"serial_offset_bare_0x",
                    {"--type", "1", "--serial-offset", "0x", "a.UPL"},
                    "--serial-offset takes a byte offset (decimal, or hex after 0x)"},
        RefusalCase{"serial_format_too_wide",
                    {"--type", "1", "--serial-format", "dec:21", "a.UPL"},
                    "--serial-format takes dec:W or hex:W (W from 1 to 20), u16le, u16be, u32le "
                    "or u32be"},
        RefusalCase{"serial_without_format",
                    {"--type", "1", "--loop", "--record", "r.jsonl", "--serial-first", "1",
                     "--serial-last", "9", "--serial-offset", "0", "a.UPL"},
                    "serial numbers need --serial-first, --serial-last, --serial-offset and "
                    "--serial-format"},
        RefusalCase{"serial_step_alone",
                    {"--type", "1", "--loop", "--record", "r.jsonl", "--serial-step", "2", "a.UPL"},
                    "serial numbers need --serial-first, --serial-last, --serial-offset and "
                    "--serial-format"},
        RefusalCase{
            "serial_first_above_last",
            {"--type", "1", "--loop", "--record", "r.jsonl", "--serial-first", "10",
             "--serial-last", "9", "--serial-offset", "0", "--serial-format", "u16le", "a.UPL"},
            "the first serial number 10 is above the last, 9"},
        RefusalCase{
            "serial_last_does_not_fit",
            {"--type", "1", "--loop", "--record", "r.jsonl", "--serial-first", "1", "--serial-last",
             "65536", "--serial-offset", "0", "--serial-format", "u16be", "a.UPL"},
            "the last serial number 65536 does not fit u16be (at most 65535)"},
        RefusalCase{"serial_without_record",
                    {"--type", "1", "--loop", "--serial-first", "1", "--serial-last", "9",
                     "--serial-offset", "0", "--serial-format", "dec:1", "a.UPL"},
                    "serial numbers need --record, beside which the next number is kept"},
        RefusalCase{"serial_without_loop",
                    {"--type", "1", "--record", "r.jsonl", "--serial-first", "1", "--serial-last",
                     "9", "--serial-offset", "0", "--serial-format", "dec:1", "a.UPL"},
                    "serial numbers go to a station's units: give them with --loop"},
        RefusalCase{"limit_zero",
                    {"--type", "1", "--limit", "0", "a.UPL"},
                    "--limit takes a whole number of units from 1 to 10000000"},
        RefusalCase{"limit_too_many",
                    {"--type", "1", "--limit=10000001", "a.UPL"},
                    "--limit takes a whole number of units from 1 to 10000000"},
        RefusalCase{"limit_missing",
                    {"--type", "1", "a.UPL", "--limit"},
                    "--limit needs a number of units"},
        RefusalCase{"limit_without_record",
                    {"--type", "1", "--loop", "--limit", "5", "a.UPL"},
                    "--limit needs --record, which keeps the count across runs"},
        RefusalCase{"limit_without_loop",
                    {"--type", "1", "--record", "r.jsonl", "--limit", "5", "a.UPL"},
                    "--limit counts a station's units: give it with --loop"},
        RefusalCase{
            "station_with_limit",
            {"--station", "line.station", "--limit", "5"},
            "--station takes its settings from the file: give it alone, with --json, --fast, "
            "--unit-ids or --metrics"},
        RefusalCase{
            "station_with_serial_step",
            {"--station", "line.station", "--serial-step", "2"},
            "--station takes its settings from the file: give it alone, with --json, --fast, "
            "--unit-ids or --metrics"},
        // The metrics' address: a port from 1 to 65535, an address written
        // out or left to the default, IPv6 in brackets.
        RefusalCase{"metrics_port_zero",
                    {"--type", "1", "--metrics", "127.0.0.1:0", "a.UPL"},
                    "--metrics takes ADDRESS:PORT, :PORT or PORT: \"127.0.0.1:0\" is not "
                    "ADDRESS:PORT, :PORT or PORT (a port from 1 to 65535)"},
        RefusalCase{"metrics_port_too_large",
                    {"--type", "1", "--metrics", "65536", "a.UPL"},
                    "--metrics takes ADDRESS:PORT, :PORT or PORT: \"65536\" is not "
                    "ADDRESS:PORT, :PORT or PORT (a port from 1 to 65535)"},
        RefusalCase{"metrics_no_port",
                    {"--type", "1", "--metrics", "0.0.0.0:", "a.UPL"},
                    "--metrics takes ADDRESS:PORT, :PORT or PORT: \"0.0.0.0:\" is not "
                    "ADDRESS:PORT, :PORT or PORT (a port from 1 to 65535)"},
        RefusalCase{"metrics_bare_ipv6",
                    {"--type", "1", "--metrics", "::1:9464", "a.UPL"},
                    "--metrics takes ADDRESS:PORT, :PORT or PORT: \"::1:9464\" has an address "
                    "that is not an IP address or a host name (an IPv6 address goes in brackets: "
                    "[::1]:9464)"},
        RefusalCase{"metrics_no_value",
                    {"--type", "1", "a.UPL", "--metrics"},
                    "--metrics needs an address"},
        RefusalCase{"fast_for_type_0",
                    {"--type", "0", "--fast", "a.EUP"},
                    "--fast is for the block protocol (types 1 and 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

// download-cli's parser itself, for what it keeps of a good command line.
std::optional<CliOptions> Parse(std::vector<std::string> args, std::string* error) {
    // Laid out the way main receives argv, with the program name in front. The string literal
    // needs const_cast only because argv's element type is char*.
    std::vector<char*> argv{const_cast<char*>("download-cli")};
    // args is taken by value and walked by reference, so each pointer points into this function's
    // own strings. Those strings outlive the parse call, and data() gives the non-const char* that
    // argv needs.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // error is dereferenced, so callers must pass a real string. The tests treat an empty optional
    // as a refusal, with the reason left in *error.
    return ParseCliOptions(static_cast<int>(argv.size()), argv.data(), *error);
}

// The digest may be given in capitals, in mixed case, after "=", or before --type; every one of
// these must come back equal to the all-lower-case kSha.
TEST(CliOptionsTest, ExpectedDigestIsKeptInLowercase) {
    std::string upper = kSha, mixed = kSha;
    // upper turns entirely into capitals. mixed takes a capital only at even indexes, so its first
    // 16 characters "0123456789abcdef" become "0123456789AbCdEf", while the digits stay as they
    // are.
    for (std::size_t i = 0; i < upper.size(); ++i) {
        // The char is cast to unsigned char before toupper, because passing toupper a negative
        // value other than EOF is undefined behaviour.
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
        if (i % 2 == 0) {
            mixed[i] = upper[i];
        }
    }
    // The three spellings are: the value as the next word, the value after "=", and the option
    // placed ahead of --type, which shows that the order of options does not matter.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--type", "1", "--expect-sha256", upper, "a.UPL"},
          std::vector<std::string>{"--type", "1", "--expect-sha256=" + mixed, "a.UPL"},
          std::vector<std::string>{"--expect-sha256", kSha, "--type", "1", "a.UPL"}}) {
        std::string error;
        const auto o = Parse(args, &error);
        // ASSERT rather than EXPECT, because o is dereferenced on the next lines. The error text
        // explains any refusal.
        ASSERT_TRUE(o.has_value()) << error;
        EXPECT_EQ(o->expectSha256, kSha);
        // a.UPL still ends up as the image, so the digest option took only its own value and
        // nothing after it.
        EXPECT_EQ(o->image, "a.UPL");
    }
    std::string error;
    const auto none = Parse({"--type", "1", "a.UPL"}, &error);
    ASSERT_TRUE(none.has_value()) << error;
    // When no digest is given, expectSha256 is left as an empty string.
    EXPECT_EQ(none->expectSha256, "") << "no digest given, none expected";
}

// Each port of --parallel --loop is a fixture position of its own; the
// ports are named by device or by adapter and kept as typed, in order.
TEST(CliOptionsTest, ParallelLoopTakesPortsNamedEveryWay) {
    std::string error;
    // The ports come in four forms: a serial: prefix, a location: prefix, a path given after "=",
    // and a bare name. "--" ends the options, so "-odd name.UPL" is read as the image even though
    // it starts with a dash.
    const auto o = Parse({"--type=2", "--parallel", "--loop", "--port", "serial:A50285BI", "--port",
                          "location:1-1.4", "--port=/dev/ttyUSB0", "--port", "COM3", "--fast",
                          "--timeout=2.5", "--record", "units.jsonl", "--", "-odd name.UPL"},
                         &error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_TRUE(o->parallel);
    EXPECT_TRUE(o->loop);
    EXPECT_TRUE(o->fast);
    EXPECT_EQ(o->type, 2);
    // The ports are kept exactly as typed and in the order given; the serial number keeps its
    // capitals.
    EXPECT_EQ(o->ports, (std::vector<std::string>{"serial:A50285BI", "location:1-1.4",
                                                  "/dev/ttyUSB0", "COM3"}));
    // 2.5 is exactly representable as a double, so an exact comparison is sound here.
    EXPECT_EQ(o->timeoutSeconds, 2.5);
    EXPECT_EQ(o->record, "units.jsonl");
    // The space and the leading dash both survive, showing that the word after "--" is taken whole
    // as the image.
    EXPECT_EQ(o->image, "-odd name.UPL");
}

// The serial numbers and the limit as the station file would hold them:
// the step 1 unless given, the offset in decimal or hex.
TEST(CliOptionsTest, SerialNumbersAndTheLimitAreKeptAsAStationFileWouldKeepThem) {
    std::string error;
    // This line meets every rule the refusal cases check. --parallel has two ports, and --loop and
    // --record are present, as serial numbers need. All four serial options are given, 1000 is not
    // above 1999, and dec:8 has a width between 1 and 20.
    auto o = Parse({"--type",
                    "1",
                    "--parallel",
                    "--loop",
                    "--port",
                    "/dev/ttyUSB0",
                    "--port",
                    "/dev/ttyUSB1",
                    "--record",
                    "r.jsonl",
                    "--serial-first",
                    "1000",
                    "--serial-last=1999",
                    "--serial-offset",
                    "0x1F00",
                    "--serial-format",
                    "dec:8",
                    "--limit",
                    "500",
                    "a.UPL"},
                   &error);
    ASSERT_TRUE(o.has_value()) << error;
    // Fields that are not set here, such as step, keep SerialPlan's defaults. The comparison
    // therefore also checks that the parser leaves them alone when they are not given. This relies
    // on SerialPlan having an operator==.
    SerialPlan plan;
    plan.enabled = true;
    plan.first = 1000;
    plan.last = 1999;
    // "0x1F00" with capital hex digits is 7936, which is exactly what this literal holds.
    plan.offset = 0x1F00;
    // "dec:8" is split into a format and a width; the ":8" ends up in width.
    plan.format = SerialFormat::Decimal;
    plan.width = 8;
    EXPECT_EQ(o->serial, plan);
    EXPECT_EQ(o->limit, 500);

    // This call runs at the edges of the ranges. It has a single implicit port with no --parallel,
    // a first number of 0, and a last number of 4294967295, which is 2^32−1 and the largest value
    // u32be can hold. The offset is written in plain decimal.
    o = Parse({"--type", "1", "--loop", "--record", "r.jsonl", "--serial-first", "0",
               "--serial-last", "4294967295", "--serial-step", "3", "--serial-offset", "7",
               "--serial-format", "u32be", "a.UPL"},
              &error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_EQ(o->serial.step, 3u);
    EXPECT_EQ(o->serial.offset, 7u);
    EXPECT_EQ(o->serial.format, SerialFormat::U32Be);
    // --limit is left out here and is kept as 0.
    EXPECT_EQ(o->limit, 0);

    // --loop and --record with no serial option at all are accepted: the rule that all four must
    // be given applies only once any one of them appears.
    o = Parse({"--type", "1", "--loop", "--record", "r.jsonl", "a.UPL"}, &error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_FALSE(o->serial.enabled);
}

// --list-ports stands on its own. It needs neither --type nor an image, yet the parser still
// refuses unknown options next to it.
TEST(CliOptionsTest, ListPortsNeedsNoTypeOrImage) {
    std::string error;
    const auto o = Parse({"--list-ports", "--json"}, &error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_TRUE(o->listPorts);
    EXPECT_TRUE(o->json);
    EXPECT_FALSE(Parse({"--list-ports", "--bogus"}, &error).has_value());
    // The parser's message carries neither the "download-cli: " prefix nor the usage, which the
    // refusal cases above see on standard error.
    EXPECT_EQ(error, "unknown option --bogus");
}

// --- target-sim ---------------------------------------------------------------

class SimRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// This is the same check as download-cli's, but target-sim is driven through ChildProcess and the
// usage always ends its lines with "\n".
TEST_P(SimRefusalTest, OneLineThenTheUsageAndStatus2) {
    const RefusalCase& c = GetParam();
    std::string usage;
    ChildProcess help;
    // DT_TARGET_SIM_PATH serves as argv[0] and as the program to start.
    ASSERT_TRUE(help.Start({DT_TARGET_SIM_PATH, "--help"}));
    // The usage is whatever --help leaves in the captured output, and it must exit with status 0.
    ASSERT_EQ(help.Wait(&usage, 10000), 0);

    std::vector<std::string> argv{DT_TARGET_SIM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess sim;
    ChildProcess::Options options;
    // Standard error is piped explicitly so that sim.Err() can be compared. sim.Out() must still
    // be empty.
    options.err = ChildProcess::Stream::Piped();
    ASSERT_TRUE(sim.Start(argv, options));
    // Finish is bounded by ten seconds. A command line that target-sim accepts keeps it serving,
    // so a kill here means it did not refuse.
    const ChildProcess::Exit exit = sim.Finish(std::chrono::seconds(10));
    EXPECT_FALSE(exit.killed) << "served instead of refusing";
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(sim.Out(), "");
    // The expected text is built the same way as download-cli's: the message, an empty line, then
    // the usage, with "\n" written in directly.
    EXPECT_EQ(sim.Err(), "target-sim: " + c.says + "\n\n" + usage);
}

// Unlike download-cli, target-sim takes no positional argument at all, and its out-of-range --type
// message does not echo the value it was given.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SimRefusalTest,
    ::testing::Values(
        RefusalCase{"no_type", {"--silent"}, "--type is required"},
        RefusalCase{"type_missing", {"--type"}, "--type needs a machine type"},
        RefusalCase{"type_out_of_range", {"--type", "3"}, "--type takes 0, 1 or 2"},
        RefusalCase{"unknown", {"--type", "1", "--bogus"}, "unknown option --bogus"},
        RefusalCase{"argument", {"--type", "1", "image.UPL"}, "unexpected argument image.UPL"},
        RefusalCase{"link_missing", {"--type", "1", "--link"}, "--link needs a path"},
        RefusalCase{"expect_followed_by_option",
                    {"--type", "1", "--expect", "--stored"},
                    "--expect needs a file"},
        RefusalCase{"flag_with_value", {"--type=1", "--noise=1"}, "--noise takes no value"},
        RefusalCase{"repeat_every_zero",
                    {"--type", "1", "--repeat-every", "0"},
                    "--repeat-every takes a count of at least 1"},
        RefusalCase{
            "stop_at_negative", {"--type", "1", "--stop-at=-1"}, "--stop-at takes a block number"},
        RefusalCase{"vanish_after_words",
                    {"--type", "1", "--vanish-after", "ten"},
                    "--vanish-after takes a block count"},
        RefusalCase{"baud_zero", {"--type", "1", "--baud", "0"}, "--baud takes a line rate"},
        RefusalCase{
            "baud_too_high", {"--type", "1", "--baud", "10000001"}, "--baud takes a line rate"},
        RefusalCase{"turnaround_too_long",
                    {"--type", "1", "--turnaround=60001"},
                    "--turnaround takes milliseconds"},
        RefusalCase{"turnaround_missing",
                    {"--type", "1", "--turnaround"},
                    "--turnaround needs milliseconds"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values after '=' reach the machine as the next word's do: it serves.
TEST(SimOptionsTest, ValuesAfterEqualsAreTaken) {
    // Every value here is given after "=". If they were misread, the line would be refused, and
    // the test would see status 2 instead of a device line.
    ChildProcess sim;
    ASSERT_TRUE(sim.Start(
        {DT_TARGET_SIM_PATH, "--type=2", "--turnaround=0", "--baud=57600", "--stop-at=3"}));
    // The first line the simulator prints is its device path. If nothing arrives within the wait,
    // an empty string fails the starts_with check.
    const std::string device = sim.ReadLine(10000);
    EXPECT_TRUE(device.starts_with("/dev/")) << device;
    // Stop asks the running simulator to end; 0 means it stopped without error after serving.
    EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
