// Parsing download-cli's command line.
#include "tools/cli/cli_options.h"

#include <algorithm>
#include <cctype>

#include "station/setting_values.h"
#include "station/station_file.h"
#include "tools/options/command_line.h"

namespace {

// Whether `a` is `b`, which is in lower case, in any case.
bool SameTextNoCase(const std::string& a, const char* b) {
    // The length test comes first, so std::equal never reads past the end of `b`. Each char of `a`
    // is lowered through unsigned char, but `b` is compared as it is, so "SERIAL:" matches
    // "serial:" and an upper-case `b` would never match.
    return a.size() == std::char_traits<char>::length(b) &&
           std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

// A port named by its adapter ("serial:NUMBER", "location:PATH", the
// prefix in any case) needs what follows the prefix; a device path or COM
// name is taken as it is.
std::string TakePort(const std::string& name, std::vector<std::string>* ports) {
    // Only the bare prefix is refused. "Serial:" alone fails, but "serial:A1" has text after the
    // prefix and is kept like any device name.
    if (SameTextNoCase(name, "serial:")) {
        return "--port " + name + " needs a serial number";
    }
    if (SameTextNoCase(name, "location:")) {
        return "--port " + name + " needs a USB location (such as 1-1.4)";
    }
    // Ports keep the order and spelling they were typed in, and a repeated port is not refused
    // here.
    ports->push_back(name);
    return {};
}

// 64 hex digits, either case, kept in lowercase.
std::string TakeSha256(const std::string& hex, std::string* digest) {
    // A wrong length fails before any digit is looked at, so "abc" and a 65-digit value get the
    // same message.
    if (hex.size() != 64) {
        return "--expect-sha256 takes 64 hex digits";
    }
    std::string lower;
    for (const char c : hex) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            lower += c;
        } else if (c >= 'A' && c <= 'F') {
            // Upper-case digits are shifted down: 'C' - 'A' + 'a' gives 'c'.
            lower += static_cast<char>(c - 'A' + 'a');
        } else {
            return "--expect-sha256 takes 64 hex digits";
        }
    }
    *digest = lower;
    return {};
}

// Which of the serial number options were given.
struct SerialOptionsGiven {
    bool first = false, last = false, step = false, offset = false, format = false;
    // Any option, --serial-step included, turns serial numbering on. So --serial-step alone fails
    // the check for the four required options.
    bool Any() const { return first || last || step || offset || format; }
};

// A serial number, or the step between two (at least 1), as the station
// file's serial_first, serial_last and serial_step take them.
std::string TakeSerial(const std::string& name, const std::string& text, std::uint64_t* n,
                       SerialOptionsGiven* given) {
    // The given flag is set before the value is read, so a refused value still counts as given.
    // Any name other than "--serial-step" and "--serial-first" marks `last`.
    const bool step = name == "--serial-step";
    (step ? given->step : name == "--serial-first" ? given->first : given->last) = true;
    std::uint64_t read = 0;
    // The value is read in base 10, and a zero step is refused. For example, "--serial-step 0"
    // gives "--serial-step takes a whole number from 1".
    if (!ParseWholeNumber(text, 10, read) || (step && read == 0)) {
        return name + (step ? " takes a whole number from 1" : " takes a whole number");
    }
    *n = read;
    return {};
}

// The serial numbers and the limit: the station file's rules for its keys
// of the same names, and a --loop station's units to number and count.
bool CheckStationOptions(CliOptions& o, const SerialOptionsGiven& given, std::string& error) {
    o.serial.enabled = given.Any();
    if (o.serial.enabled) {
        // The step is not among the required options. Without it, the plan keeps whatever step it
        // already holds.
        if (!(given.first && given.last && given.offset && given.format)) {
            error =
                "serial numbers need --serial-first, --serial-last, --serial-offset and "
                "--serial-format";
            return false;
        }
        // The plan's own rules are checked before --record and --loop, so an error in the plan is
        // the one reported.
        if (!CheckSerialPlan(o.serial, error)) {
            return false;
        }
        if (o.record.empty()) {
            error = "serial numbers need --record, beside which the next number is kept";
            return false;
        }
        if (!o.loop) {
            error = "serial numbers go to a station's units: give them with --loop";
            return false;
        }
    }
    // A limit of 0 means no limit, and it needs neither --record nor --loop.
    if (o.limit > 0 && o.record.empty()) {
        error = "--limit needs --record, which keeps the count across runs";
        return false;
    }
    if (o.limit > 0 && !o.loop) {
        error = "--limit counts a station's units: give it with --loop";
        return false;
    }
    return true;
}

}  // namespace

// Each handler in the table writes into `o` or into the local flags while ParseCommandLine walks
// argv. The checks then run in a fixed order: --list-ports, --station, --unit-ids, the serial and
// limit rules, and last the required values. Only the first refusal is reported.
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error) {
    CliOptions o;
    // This flag is kept apart from `o.image` so that an empty positional argument still counts as
    // an image given.
    bool imageGiven = false;
    SerialOptionsGiven serialGiven;
    const CommandLineTable table{
        {
            ValueOption("--type", "a machine type",
                        [&o](const std::string& t) -> std::string {
                            // Only exactly "0", "1" or "2" is taken, so "01" is refused and t[0] -
                            // '0' is always 0 to 2.
                            if (t != "0" && t != "1" && t != "2") {
                                return "--type takes 0, 1 or 2, not " + t;
                            }
                            o.type = t[0] - '0';
                            return {};
                        }),
            ValueOption("--port", "a device path",
                        [&o](const std::string& name) { return TakePort(name, &o.ports); }),
            PositiveNumberOption("--timeout", "seconds", "a positive number of seconds",
                                 &o.timeoutSeconds),
            TextOption("--record", "a file", &o.record),
            ValueOption("--expect-sha256", "64 hex digits",
                        [&o](const std::string& hex) { return TakeSha256(hex, &o.expectSha256); }),
            FlagOption("--json", &o.json),
            FlagOption("--parallel", &o.parallel),
            FlagOption("--loop", &o.loop),
            FlagOption("--fast", &o.fast),
            FlagOption("--list-ports", &o.listPorts),
            TextOption("--station", "a station file", &o.stationFile),
            FlagOption("--unit-ids", &o.unitIds),
            ValueOption("--serial-first", "a serial number",
                        [&](const std::string& n) {
                            return TakeSerial("--serial-first", n, &o.serial.first, &serialGiven);
                        }),
            ValueOption("--serial-last", "a serial number",
                        [&](const std::string& n) {
                            return TakeSerial("--serial-last", n, &o.serial.last, &serialGiven);
                        }),
            ValueOption("--serial-step", "a step",
                        [&](const std::string& n) {
                            return TakeSerial("--serial-step", n, &o.serial.step, &serialGiven);
                        }),
            ValueOption("--serial-offset", "a byte offset",
                        [&](const std::string& n) -> std::string {
                            // As with TakeSerial, the flag is set even when the offset is refused.
                            serialGiven.offset = true;
                            return ParseByteOffset(n, o.serial.offset)
                                       ? ""
                                       : "--serial-offset takes a byte offset (decimal, or hex "
                                         "after 0x)";
                        }),
            ValueOption("--serial-format", "a format",
                        [&](const std::string& f) -> std::string {
                            serialGiven.format = true;
                            return ParseSerialFormat(f, o.serial)
                                       ? ""
                                       : "--serial-format takes dec:W or hex:W (W from 1 to 20), "
                                         "u16le, u16be, u32le or u32be";
                        }),
            ValueOption("--metrics", "an address",
                        [&o](const std::string& text) -> std::string {
                            // `o.metrics` is set only on success, so when --metrics is repeated,
                            // the last value that parses is kept.
                            MetricsAddress address;
                            std::string why;
                            if (!ParseMetricsAddress(text, address, why)) {
                                return "--metrics takes ADDRESS:PORT, :PORT or PORT: " + why;
                            }
                            o.metrics = address;
                            return {};
                        }),
            ValueOption("--limit", "a number of units",
                        [&o](const std::string& n) -> std::string {
                            // ParseUnitLimit writes `o.limit` itself; the message takes its range
                            // words from kLimitRangeWords.
                            return ParseUnitLimit(n, o.limit)
                                       ? ""
                                       : std::string("--limit takes ") + kLimitRangeWords;
                        }),
        },
        [&](const std::string& image) -> std::string {
            // A second positional argument is refused, and the message names it.
            if (imageGiven) {
                return "only one image, please: " + image;
            }
            imageGiven = true;
            o.image = image;
            return {};
        },
    };
    // An empty string means the whole command line was taken.
    error = ParseCommandLine(argc, argv, table);
    if (!error.empty()) {
        return std::nullopt;
    }
    // --list-ports skips every later check, so any other options given with it are parsed but
    // never checked against each other.
    if (o.listPorts) {
        return o;
    }
    // The timeout is compared with a default-constructed CliOptions. So "--station F --timeout 10"
    // passes, because 10 equals the default, while "--timeout 30" is refused.
    if (!o.stationFile.empty()) {
        // Everything else comes from the file.
        if (o.type >= 0 || !o.ports.empty() || imageGiven || !o.record.empty() ||
            !o.expectSha256.empty() || o.timeoutSeconds != CliOptions{}.timeoutSeconds ||
            o.parallel || o.loop || o.limit > 0 || serialGiven.Any()) {
            error =
                "--station takes its settings from the file: give it alone, with --json, "
                "--fast, --unit-ids or --metrics";
            return std::nullopt;
        }
        return o;
    }
    // Outside a station file, IDs bind to positions only when each port is a looping position of
    // its own.
    if (o.unitIds && !(o.parallel && o.loop)) {
        error =
            "--unit-ids binds IDs to fixture positions: give it with --parallel --loop or "
            "--station";
        return std::nullopt;
    }
    // This also sets `o.serial.enabled`, which the station later reads.
    if (!CheckStationOptions(o, serialGiven, error)) {
        return std::nullopt;
    }
    // No --port is allowed, since then the platform's port list is scanned. But --parallel with
    // zero or one port fails the check below.
    if (o.type < 0) {
        error = "--type is required";
    } else if (o.image.empty()) {
        error = "no image file given";
    } else if (o.parallel && o.ports.size() < 2) {
        error = "--parallel needs at least two --port";
    } else if (o.ports.size() > static_cast<std::size_t>(kMaxPositions)) {
        error = std::to_string(o.ports.size()) + " --port: a station has at most " +
                std::to_string(kMaxPositions);
    } else if (o.fast && o.type == 0) {
        error = "--fast is for the block protocol (types 1 and 2)";
    }
    if (!error.empty()) {
        return std::nullopt;
    }
    // At this point every check has passed; a station file's settings are filled in later by the
    // caller.
    return o;
}
