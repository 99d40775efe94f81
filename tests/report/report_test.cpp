// The yield report: record files read as the station reads them, the counts
// and CSV rows made of them, the outlier test, the escapes and the page.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "station/day_counts.h"
#include "station/records.h"
#include "tests/station/station_test_folder.h"
#include "tools/report/outliers.h"
#include "tools/report/record_scan.h"
#include "tools/report/report_output.h"
#include "tools/report/yield_tally.h"

namespace {

using namespace std::chrono;

// A unit's record as station/records.cpp writes one; position 0 leaves it out.
std::string Record(const std::string& station, const std::string& time, int position,
                   const std::string& result,
                   const std::string& reason = "the whole image was sent",
                   const std::string& image = "/srv/fw/a.UPL", double seconds = 42.5) {
    // Fields are joined in a fixed order, and the position field is left out when position is 0 or
    // less. Texts are pasted in raw, so callers write JSON escapes themselves, as the Windows path
    // and the quoted station name do. seconds passes through std::to_string, so 42.5 is written as
    // 42.500000.
    return "{\"time\":\"" + time + "\",\"station\":\"" + station + "\",\"version\":\"1.0.0.1\"" +
           (position > 0 ? ",\"position\":" + std::to_string(position) : "") +
           ",\"port\":\"/dev/ttyUSB1\",\"type\":1,\"machine\":\"Quenta 5X\",\"image\":\"" + image +
           "\",\"size\":131072,\"sha256\":\"9b7a0c\",\"unit_serial\":1001,\"seconds\":" +
           std::to_string(seconds) + ",\"repeats\":0,\"result\":\"" + result + "\",\"reason\":\"" +
           reason + "\"}";
}

// What one or more ScanInto calls gather: the tally of unit records, the scanner's counts, the
// line numbers reported unreadable, and whether every file could be read.
struct Scanned {
    YieldTally tally;
    ScanCounts counts;
    std::vector<std::uint64_t> unreadableLines;
    // Starts true and is ANDed with each scan's result, so a single file that fails leaves it
    // false.
    bool read = true;
};

// Each call makes a new RecordScanner but adds into the same tally, counts and line list, so
// scanning several files in a row sums across them. The scanner's error text is dropped; callers
// check `read` instead.
void ScanInto(const std::string& path, Scanned& s) {
    RecordScanner scanner;
    std::string error;
    s.read &= scanner.ScanFile(
        path, [&s](const UnitRecord& u) { s.tally.Add(u); },
        [&s](std::uint64_t line) { s.unreadableLines.push_back(line); }, s.counts, error);
}

// A minimal RFC 4180 reader for the rows the report writes.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
    // Starts with one row holding one empty field, so the first character always has a field to
    // append to.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote, and a lone quote ends the
            // quoted part. Characters after it still join the same field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    // Text that ends in CRLF leaves an empty row behind. For example, "a,b\r\n" yields {"a","b"}
    // and then {""}, and the second row is dropped here.
    if (rows.back().size() == 1 && rows.back()[0].empty()) {
        rows.pop_back();
    }
    return rows;
}

class ReportFixture : public StationFolderTest {};

// Three stations' files, with what a real record file holds besides
// units: events, torn lines, a line that is no record, a huge line, text
// that is not UTF-8, escapes, CRLF ends and a last line without its end.
TEST_F(ReportFixture, CsvRowsAgreeWithTheStationsOwnCounts) {
    // The two day prefixes that Record's times are built from. south's units at 23:59:59 and
    // 00:00:00 fall on either side of the day boundary.
    const std::string d1 = "2026-12-10T", d2 = "2026-12-11T";
    // Station "north": 4 passed, 2 failed, 1 interrupted on day 1.
    const std::string north =
        Put("north.jsonl",
            "{\"time\":\"" + d1 + "07:00:00Z\",\"station\":\"north\",\"event\":\"unlocked\"}\n" +
                Record("north", d1 + "08:00:00Z", 1, "done") + "\n" +
                Record("north", d1 + "08:01:00Z", 1, "done") + "\r\n" +
                Record("north", d1 + "08:02:00Z", 2, "silent",
                       "the machine answered, then fell silent") +
                "\n" + Record("north", d1 + "08:03:00Z", 2, "done").substr(0, 90) + "\n" +  // torn
                Record("north", d1 + "08:04:00Z", 2, "interrupted", "the station was stopped") +
                "\n" + "this is not a record\n" +
                // The image named in Latin-1: not UTF-8, yet a record to the station.
                Record("north", d1 + "09:00:00Z", 3, "done", "ok", "/srv/fw/\xE9t\xE9.UPL") + "\n" +
                // A Windows path, with escapes.
                Record("north", d1 + "09:01:00Z", 3, "no machine",
                       "no machine answered on any port", "C:\\\\fw\\\\b.UPL") +
                "\n" + Record("north", d1 + "09:02:00Z", 4, "done"));  // no newline at the end
    // Station "south": a huge line among units, across two days.
    const std::string huge = "{\"time\":\"" + d1 +
                             "10:00:00Z\",\"position\":1,\"result\":\"done\"," + "\"pad\":\"" +
                             std::string(6 * 1024 * 1024, 'x') + "\"}";
    // The padded line is over 6 MiB and is counted unreadable. The unit at kMaxPositions + 1 is
    // counted out of range rather than unreadable, while position 16 is read as a unit.
    const std::string south = Put(
        "south.jsonl",
        Record("south", d1 + "10:00:00Z", 1, "done") + "\n" + huge + "\n" +
            Record("south", d1 + "23:59:59Z", 1, "stopped", "the machine sent the stop frame") +
            "\n" + Record("south", d2 + "00:00:00Z", 1, "done") + "\n" +
            Record("south", d2 + "00:00:01Z", 16, "done") + "\n" +
            Record("south", d2 + "00:00:02Z", kMaxPositions + 1, "done") + "\n");  // out of range
    // Station with a comma and quotes in its name, and a unit without a position.
    const std::string odd = "west \\\"3\\\", hall";
    // The blank line between records is not counted unreadable. The station name's escaped quotes
    // come out in the CSV unescaped, as west "3", hall.
    const std::string west = Put(
        "west.jsonl", Record(odd, d2 + "12:00:00Z", 0, "done") + "\n" +
                          Record(odd, d2 + "12:01:00Z", 5, "port lost", "the port was lost") +
                          "\n" + Record(odd, d2 + "12:02:00Z", 5, "done") + "\n" + "\n" +
                          "{\"time\":\"" + d2 + "12:03:00Z\",\"position\":5,\"result\":\"done\"," +
                          "\"result\":\"done\"}\n");  // given twice: unreadable

    Scanned s;
    for (const std::string& path : {north, south, west}) {
        ScanInto(path, s);
    }
    ASSERT_TRUE(s.read);
    // The blank line in west is not among these four.
    EXPECT_EQ(s.counts.unreadable, 4u);  // torn, not a record, huge, result twice
    EXPECT_EQ(s.unreadableLines, (std::vector<std::uint64_t>{5, 7, 2, 5}));
    // The one event is north's "unlocked" line. Events are counted apart from units and are not
    // unreadable.
    EXPECT_EQ(s.counts.events, 1u);
    EXPECT_EQ(s.counts.outOfRange, 1u);

    const auto rows = ReadCsv(CsvReport(s.tally));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"day", "station", "position", "passed", "failed",
                                                 "interrupted", "yield", "median_s", "p95_s"}));
    // Maps (day, station, position) to (passed, failed) from each CSV row. The interrupted, yield
    // and time columns are not compared here.
    std::map<std::tuple<std::string, std::string, int>, std::pair<int, int>> csv;
    int passed = 0, failed = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 9u) << i;
        const int p = std::stoi(rows[i][3]), f = std::stoi(rows[i][4]);
        csv[{rows[i][0], rows[i][1], std::stoi(rows[i][2])}] = {p, f};
        passed += p;
        failed += f;
    }
    // north 4 passed, 2 failed; south 3 and 1; west 2 and 1.
    EXPECT_EQ(passed, 4 + 3 + 2);
    // south's "stopped" and west's "port lost" are its failures. The out-of-range south unit is in
    // neither sum.
    EXPECT_EQ(failed, 2 + 1 + 1);
    // The unit without a position is tallied at position 0, under the station name with its
    // escapes undone.
    EXPECT_EQ((csv[{"2026-12-11", "west \"3\", hall", 0}]), std::make_pair(1, 0));

    // Every station position and day as the station itself counts it.
    const std::vector<std::pair<std::string, std::string>> files = {
        {north, "north"}, {south, "south"}, {west, "west \"3\", hall"}};
    // ReadDayCounts gives the station's own per-position counts for each file and each day. A
    // position missing from the CSV must be zero there. Position 0 is never compared, since
    // counts.positions holds positions 1 to kMaxPositions at index position - 1.
    for (const auto& [path, station] : files) {
        for (const year_month_day day : {2026y / December / 10d, 2026y / December / 11d}) {
            DayCountRules rules;
            rules.day = day;
            DayCounts counts;
            std::string error;
            ASSERT_TRUE(ReadDayCounts(path, rules, counts, error)) << error;
            for (int position = 1; position <= kMaxPositions; ++position) {
                const auto found = csv.find({DayText(sys_days{day}), station, position});
                const std::pair<int, int> report =
                    found == csv.end() ? std::make_pair(0, 0) : found->second;
                const PositionCounts& c = counts.positions[static_cast<std::size_t>(position - 1)];
                EXPECT_EQ(report, std::make_pair(c.passed, c.failed))
                    << station << " " << DayText(sys_days{day}) << " position " << position;
            }
        }
    }
}

// Lines as the station itself writes them (RecordLine), with a serial
// number, a unit ID and a Windows port: every field the report reads.
TEST_F(ReportFixture, TheStationsOwnRecordLinesAreRead) {
    // The record's sha256 field comes from the image: the texts expect 64 'c's, not the outcome's
    // sentSha256.
    LoadedImage image;
    image.bytes.assign(1000, 0x5A);
    image.fileSize = 1000;
    image.sha256 = std::string(64, 'c');
    UnitOutcome done;
    done.result = UnitResult::Done;
    done.reason = "the whole image was sent";
    done.port = "COM3";
    done.seconds = 41.25;
    done.serial = 1200;
    done.sentSha256 = std::string(64, 'd');
    // The quotes in the unit ID and the backslashes in the Windows path both need escapes, which
    // sends these lines to the strict reader.
    done.unitId = "SN-\"7\"";
    UnitOutcome early = done;
    // EndedEarly is read back as a Failed verdict, as seen[1] shows.
    early.result = UnitResult::EndedEarly;
    early.reason = "the machine ended the download after 512 of 1000 bytes";
    UnitOutcome plain = done;  // nothing to escape: the fast path's
    plain.unitId.clear();
    plain.port = "/dev/ttyUSB0";
    // "pc 3" is read back as the station, and the last argument as the position, 2, 2 and 5 as
    // checked below.
    const std::string path =
        Put("station.jsonl", RecordLine(1, "C:\\fw\\a.UPL", done, image, "pc 3", 2) +
                                 RecordLine(1, "C:\\fw\\a.UPL", early, image, "pc 3", 2) +
                                 RecordLine(1, "/srv/fw/b.UPL", plain, image, "pc 3", 5));
    RecordScanner scanner;
    std::vector<UnitRecord> seen;
    std::vector<std::string> texts;
    ScanCounts counts;
    std::string error;
    ASSERT_TRUE(scanner.ScanFile(
        path,
        [&](const UnitRecord& u) {
            seen.push_back(u);
            // Each text field is copied into a std::string and joined with '|', so one comparison
            // covers all five fields after the scan.
            texts.push_back(std::string(u.station) + "|" + std::string(u.image) + "|" +
                            std::string(u.sha256) + "|" + std::string(u.result) + "|" +
                            std::string(u.reason));
        },
        [](std::uint64_t) {}, counts, error))
        << error;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].position, 2);
    EXPECT_EQ(seen[0].verdict, UnitVerdict::Passed);
    EXPECT_EQ(seen[1].verdict, UnitVerdict::Failed);
    ASSERT_TRUE(seen[0].seconds);
    EXPECT_DOUBLE_EQ(*seen[0].seconds, 41.25);
    // The image's path has escapes: read by the strict reader, unescaped.
    EXPECT_EQ(texts[0],
              "pc 3|C:\\fw\\a.UPL|" + std::string(64, 'c') + "|done|the whole image was sent");
    EXPECT_EQ(texts[2],
              "pc 3|/srv/fw/b.UPL|" + std::string(64, 'c') + "|done|the whole image was sent");
    EXPECT_EQ(seen[2].position, 5);
    ASSERT_TRUE(seen[2].seconds);
    EXPECT_DOUBLE_EQ(*seen[2].seconds, 41.25);
    // The first two lines need escapes and go to the strict reader; only the third is read by the
    // fast path.
    EXPECT_EQ(counts.slowPath, 2u);  // the third took the fast path
}

// Lines at the edges of the grammar: the report's reader (simdjson first,
// the strict reader behind it) decides each as the station's counts do.
TEST_F(ReportFixture, EveryLineIsDecidedAsTheStationDecidesIt) {
    // The time shared by the lines, on the day that rules.day selects, so a well-formed line's
    // unit is counted.
    const std::string t = "\"time\":\"2026-12-11T08:00:00Z\"";
    // The lines cover number forms, misspelt literals, trailing text, stray and missing commas,
    // control characters, lone surrogate escapes, bad escapes, nested values, wrong types,
    // repeated keys, bad times, a byte order mark and invalid UTF-8. The test does not say which
    // of them are unreadable, only that both readers agree.
    std::vector<std::string> lines = {
        "{" + t + ",\"position\":1,\"result\":\"done\"}",
        "  {" + t + " , \"position\" : 1 , \"result\" : \"silent\" }  ",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"size\":01}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"size\":1.}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"size\":-}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"ok\":tru}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"ok\":nulll}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"ok\":true}",
        "{" + t + ",\"position\":1,\"result\":\"done\"}x",
        "{" + t + ",\"position\":1,\"result\":\"done\"}}",
        "{" + t + ",\"position\":1,\"result\":\"done\",}",
        "{" + t + ",\"position\":1 \"result\":\"done\"}",
        "{" + t + ",\"position\":1,\"result\":\"do\x01ne\"}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"r\":\"\\ud800\"}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"r\":\"\\udc00\"}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"r\":\"\\q\"}",
        "{" + t + ",\"position\":1,\"result\":\"d\\u006fne\"}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"n\":{}}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"n\":[1]}",
        "[" + t + "]",
        "\"done\"",
        "{" + t + ",\"position\":1.0,\"result\":\"done\"}",
        "{" + t + ",\"position\":-1,\"result\":\"done\"}",
        "{" + t + ",\"position\":1e0,\"result\":\"done\"}",
        "{" + t + ",\"position\":\"1\",\"result\":\"done\"}",
        "{" + t + ",\"position\":0,\"result\":\"done\"}",
        "{" + t + ",\"position\":99999999999999999999,\"result\":\"done\"}",
        "{" + t + ",\"position\":2,\"result\":\"done\",\"event\":\"x\",\"result\":1}",
        "{\"time\":\"2026-12-11 08:00:00Z\",\"position\":1,\"result\":\"done\"}",
        "{\"time\":\"2026-02-30T08:00:00Z\",\"position\":1,\"result\":\"done\"}",
        "{" + t + ",\"position\":1,\"result\":1}",
        "{" + t + "," + t + ",\"position\":1,\"result\":\"done\"}",
        "{" + t + ",\"position\":1,\"position\":1,\"result\":\"done\"}",
        "{" + t + ",\"position\":1}",
        "\xEF\xBB\xBF{" + t + ",\"position\":1,\"result\":\"done\"}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"image\":\"\xC3\xA9\"}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"image\":\"\xC3\"}",
        "{" + t + ",\"position\":1,\"result\":\"done\",\"image\":\"\xED\xA0\x80\"}",
        "{" + t + ",\"position\":1,\"result\":\"no machine\",\"\xFF\":1}",
        "{" + t + ",\"result\":\"done\"}",
        "{}",
        "{",
        "",
        " \t",
    };
    // A NUL inside a string.
    lines.push_back("{" + t + ",\"position\":1,\"result\":\"done\",\"x\":\"a" +
                    std::string("\0b\"}", 4));
    // Each line is written alone to the same file, then read by ReadDayCounts and by the scanner.
    // Their unreadable counts and per-position passed and failed counts must match. Rows at
    // position 0 or below are skipped, because counts.positions starts at position 1.
    for (const std::string& line : lines) {
        const std::string path = Put("one.jsonl", line + "\n");
        DayCountRules rules;
        rules.day = 2026y / December / 11d;
        DayCounts station;
        std::string error;
        ASSERT_TRUE(ReadDayCounts(path, rules, station, error)) << error;
        Scanned s;
        ScanInto(path, s);
        ASSERT_TRUE(s.read);
        EXPECT_EQ(s.counts.unreadable, static_cast<std::uint64_t>(station.unreadable)) << line;
        // Value-initialised, so positions with no row compare as zeros. Rows are not filtered by
        // day here, because every line names the same day or an unreadable time.
        std::array<PositionCounts, kMaxPositions> report{};
        for (const PositionDay& row : s.tally.Days()) {
            if (row.position >= 1) {
                report[static_cast<std::size_t>(row.position - 1)] = {
                    static_cast<int>(row.counts.passed), static_cast<int>(row.counts.failed)};
            }
        }
        EXPECT_EQ(report, station.positions) << line;
    }
}

// Records broken at random (bytes replaced, dropped or added from JSON's
// own alphabet, escapes, control characters and bytes that are not UTF-8):
// each decided as the station decides it.
TEST_F(ReportFixture, LinesBrokenAtRandomAreDecidedAsTheStationDecidesThem) {
    // Without escapes, so that most lines take the fast path.
    const std::string base = Record("s", "2026-12-11T08:00:00Z", 3, "silent", "r");
    // The NUL is appended separately, because building a std::string from a character array stops
    // at the first NUL.
    const std::string alphabet =
        std::string("{}[]\",:\\ \t0123456789.-+eEtrufalsnu/\x01\x7f\xc3\xa9\xff") +
        std::string(1, '\0');
    // The fixed seed gives the same 3000 lines on every run, so a failure repeats, and the failing
    // line is printed.
    std::mt19937 random(42);
    for (int round = 0; round < 3000; ++round) {
        std::string line = base;
        // One to three edits per line, each replacing, erasing or inserting one byte at a random
        // place.
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            const std::size_t at = random() % line.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    line[at] = c;
                    break;
                case 1:
                    line.erase(at, 1);
                    break;
                default:
                    line.insert(at, 1, c);
            }
        }
        const std::string path = Put("one.jsonl", line + "\n");
        DayCountRules rules;
        rules.day = 2026y / December / 11d;
        DayCounts station;
        std::string error;
        ASSERT_TRUE(ReadDayCounts(path, rules, station, error)) << error;
        Scanned s;
        ScanInto(path, s);
        std::array<PositionCounts, kMaxPositions> report{};
        for (const PositionDay& row : s.tally.Days()) {
            // An edit can turn the time into another valid day. ReadDayCounts counts only
            // rules.day, so the report's rows are kept to that day as well.
            if (row.position >= 1 && row.day == sys_days{rules.day}) {
                report[static_cast<std::size_t>(row.position - 1)] = {
                    static_cast<int>(row.counts.passed), static_cast<int>(row.counts.failed)};
            }
        }
        // ASSERT stops at the first mismatch, so one bad line does not bring thousands of failures
        // after it.
        ASSERT_EQ(s.counts.unreadable, static_cast<std::uint64_t>(station.unreadable)) << line;
        ASSERT_EQ(report, station.positions) << line;
    }
}

// A missing file and a folder both fail with an error text, and the missing file's name appears in
// that text. The same counts are used afterwards, and a later good file is still tallied.
TEST_F(ReportFixture, FilesThatCannotBeReadAreNamedAndTheRestCounted) {
    Scanned s;
    RecordScanner scanner;
    std::string error;
    EXPECT_FALSE(scanner.ScanFile(
        PathOf("missing.jsonl"), [](const UnitRecord&) {}, [](std::uint64_t) {}, s.counts, error));
    EXPECT_NE(error.find("missing.jsonl"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(scanner.ScanFile(
        PathOf(""), [](const UnitRecord&) {}, [](std::uint64_t) {}, s.counts,
        error));  // the folder
    EXPECT_FALSE(error.empty());
    ScanInto(Put("ok.jsonl", Record("a", "2026-12-11T08:00:00Z", 1, "done") + "\n"), s);
    EXPECT_EQ(s.tally.Total().passed, 1u);
}

// Lines cut at every place a chunk can end: a file larger than a chunk,
// its lines of every length around the chunk's size.
TEST_F(ReportFixture, LinesAcrossChunkEndsAreReadWhole) {
    // Each record's reason carries up to 2999 'p's, until the text is longer than two chunks plus
    // 1000 bytes. Lines of many lengths then put chunk ends at many offsets inside lines.
    // Positions cycle through 1 to 16.
    std::string text;
    int units = 0;
    std::mt19937 random(7);
    while (text.size() < kScanChunkBytes * 2 + 1000) {
        const std::string pad(random() % 3000, 'p');
        text += Record("s", "2026-12-11T08:00:00Z", 1 + units % 16, "done", pad) + "\n";
        ++units;
    }
    Scanned s;
    ScanInto(Put("big.jsonl", text), s);
    EXPECT_EQ(s.counts.unreadable, 0u);
    // Every record is "done", so passes must equal the units written, with none unreadable.
    EXPECT_EQ(s.tally.Total().passed, static_cast<std::uint64_t>(units));
}

// Only failures enter the Pareto, so the 50 "done" units are absent. There are 12 failures: 6 "no
// machine", 3 fell silent, 2 ended early and 1 stopped. The cumulative shares are 6/12 = 50 %,
// 9/12 = 75 %, 11/12 and then 12/12 = 100 %.
TEST(ReportTally, ParetoIsByCountWithItsCumulativeShare) {
    YieldTally tally;
    auto add = [&](std::string_view result, std::string_view reason, int n) {
        for (int i = 0; i < n; ++i) {
            UnitRecord u;
            u.time = sys_days{2026y / December / 11d} + hours{9};
            u.position = 1;
            u.result = result;
            u.reason = reason;
            u.verdict = result == "done" ? UnitVerdict::Passed : UnitVerdict::Failed;
            tally.Add(u);
        }
    };
    add("silent", "fell silent", 3);
    add("no machine", "no machine answered", 6);
    // With an empty reason, the result text "stopped" becomes the Pareto key.
    add("stopped", "", 1);  // no reason: its result names it
    add("done", "", 50);
    // One failure at different byte counts: one reason.
    add("ended early", "the machine ended the download after 1024 of 131072 bytes", 1);
    add("ended early", "the machine ended the download after 65536 of 131072 bytes", 1);
    const auto pareto = tally.Pareto();
    ASSERT_EQ(pareto.size(), 4u);
    EXPECT_EQ(pareto[2].reason, "the machine ended the download after N of N bytes");
    EXPECT_EQ(pareto[2].units, 2u);
    EXPECT_EQ(pareto[3].reason, "stopped");
    EXPECT_EQ(pareto[0].reason, "no machine answered");
    EXPECT_DOUBLE_EQ(pareto[0].cumulativePercent, 50);
    EXPECT_DOUBLE_EQ(pareto[1].cumulativePercent, 75);
    EXPECT_DOUBLE_EQ(pareto[3].cumulativePercent, 100);
    // All units are at hour 9, passes included: 3 + 6 + 1 + 50 + 1 + 1 = 62.
    EXPECT_EQ(tally.UnitsByHour()[9], 62u);
}

// Files read on several threads: their tallies merged give what one tally
// of every unit gives, though each numbered its stations, images and
// reasons in its own order.
TEST(ReportTally, MergedTalliesAgreeWithOneTally) {
    // 600 random units over three days, at positions 0 to 4, with three stations, two images and
    // three reasons.
    std::vector<UnitRecord> units;
    const std::string_view stations[] = {"north", "south", "west"};
    const std::string_view images[] = {"a.UPL", "b.UPL"};
    const std::string_view reasons[] = {"fell silent", "no machine", "stopped"};
    std::mt19937 random(5);
    for (int i = 0; i < 600; ++i) {
        UnitRecord u;
        u.time = sys_days{2026y / December / 10d} + seconds{random() % (3 * 86400)};
        u.station = stations[random() % 3];
        u.position = static_cast<int>(random() % 5);
        u.image = images[random() % 2];
        u.sha256 = u.image == "a.UPL" ? "aa" : "bb";
        // About 1 in 10 units fail. Of the others, about 1 in 20 are interrupted; the second draw
        // is made only when the first does not pick Failed.
        u.verdict = random() % 10 == 0   ? UnitVerdict::Failed
                    : random() % 20 == 0 ? UnitVerdict::Interrupted
                                         : UnitVerdict::Passed;
        u.result = u.verdict == UnitVerdict::Passed ? "done" : "silent";
        u.reason = reasons[random() % 3];
        // Unit times from 30.00 to 59.99 s in steps of 0.01.
        u.seconds = 30 + static_cast<double>(random() % 3000) / 100;
        units.push_back(u);
    }
    YieldTally whole(60), first(60), second(60);
    for (std::size_t i = 0; i < units.size(); ++i) {
        whole.Add(units[i]);
        // The second half first, so that the two number their keys apart.
        (i < units.size() / 2 ? second : first).Add(units[units.size() - 1 - i]);
    }
    first.Merge(second);
    // The merged tally's CSV, and its text report below, must be identical to those of the single
    // tally.
    EXPECT_EQ(CsvReport(first), CsvReport(whole));
    ScanCounts counts;
    const ReportData a{first, {}, FindOutlyingPositions(first.ByPosition()), counts, {"f"}, 60};
    const ReportData b{whole, {}, FindOutlyingPositions(whole.ByPosition()), counts, {"f"}, 60};
    EXPECT_EQ(TextReport(a), TextReport(b));
}

// The Pareto keeps at most kMaxKeys entries, each reason at most kMaxKeyBytes long. Yet the units
// summed over its entries are all kMaxKeys + 500 added, so units past the bound are still counted
// in some entry.
TEST(ReportTally, UniqueTextsAreBoundedAndStillCounted) {
    YieldTally tally;
    for (std::size_t i = 0; i < kMaxKeys + 500; ++i) {
        // Unique in letters (digits would be one reason, "N").
        std::string reason = "reason ";
        // Writes i in base 26 as letters, least significant first. For example, 27 gives "bb", and
        // 0 adds no letter.
        for (std::size_t n = i; n > 0; n /= 26) {
            reason += static_cast<char>('a' + n % 26);
        }
        reason += std::string(300, 'r');
        UnitRecord u;
        u.time = sys_days{2026y / December / 11d};
        u.position = 1;
        u.result = "silent";
        u.reason = reason;
        tally.Add(u);
    }
    const auto pareto = tally.Pareto();
    EXPECT_EQ(pareto.size(), kMaxKeys);
    std::uint64_t units = 0;
    for (const ReasonShare& r : pareto) {
        units += r.units;
        EXPECT_LE(r.reason.size(), kMaxKeyBytes);
    }
    EXPECT_EQ(units, kMaxKeys + 500);
}

TEST(ReportUnitTimes, QuantilesAreWithinTheBinWidth) {
    UnitTimes times;
    for (int i = 1; i <= 1000; ++i) {
        times.Add(i * 0.1);  // 0.1 s to 100 s
    }
    // A negative time and NaN are not added, so the count stays 1000.
    times.Add(-1);  // not a time
    times.Add(std::nan(""));
    EXPECT_EQ(times.Count(), 1000u);
    // A quantile may be off by at most the relative error kUnitTimeError: within 2.5 s for a
    // median of 50 s at 5 %, for instance.
    EXPECT_NEAR(times.Quantile(0.5), 50.0, 50.0 * kUnitTimeError);
    EXPECT_NEAR(times.Quantile(0.95), 95.0, 95.0 * kUnitTimeError);
    UnitTimes other;
    // Values outside the range are kept in the last or first bin. The count rises to 1002, and the
    // extreme quantiles stay near kUnitTimeFloor and kUnitTimeCeiling.
    other.Add(1e9);  // past the last bin: kept there
    other.Add(0);    // below the first
    times.Merge(other);
    EXPECT_EQ(times.Count(), 1002u);
    EXPECT_LT(times.Quantile(0.0001), kUnitTimeFloor * 2);
    EXPECT_GT(times.Quantile(1), kUnitTimeCeiling * 0.9);
    // An empty UnitTimes gives 0 for any quantile.
    EXPECT_EQ(UnitTimes().Quantile(0.5), 0);
}

// BinomialUpperTail(n, k, p) is the chance of at least k successes in n trials. k = 0 gives 1, k >
// n gives 0, and p = 0 with k > 0 gives 0; all 10 of 10 at p = 0.5 gives 1/1024.
TEST(ReportOutliers, BinomialTailMatchesExactSums) {
    struct Case {
        std::uint64_t n, k;
        double p, tail;
    } cases[] = {
        {10, 0, 0.3, 1.0},          {10, 10, 0.5, 1.0 / 1024},
        {20, 5, 0.1, 0.04317457},    // 1 - sum_{i<5} C(20,i) .1^i .9^(20-i)
        {20, 1, 0.1, 0.87842335},    // below the mode: 1 - .9^20
        {1000, 100, 0.02, 6.0e-44},  // far in the tail
        {5, 6, 0.5, 0.0},           {5, 2, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const double got = BinomialUpperTail(c.n, c.k, c.p);
        // The tolerance is 5 % of the expected tail plus 1e-12. At 6.0e-44, the allowance of about
        // 1e-12 only checks that the result is tiny.
        EXPECT_NEAR(got, c.tail, c.tail * 0.05 + 1e-12) << c.n << " " << c.k << " " << c.p;
    }
}

TEST(ReportOutliers, AWornPinIsPickedOutAndItsNeighboursAreNot) {
    std::vector<PositionTotal> positions;
    auto add = [&](const std::string& station, int position, std::uint64_t units,
                   std::uint64_t failed) {
        PositionTotal p;
        p.station = station;
        p.position = position;
        p.counts.passed = units - failed;
        p.counts.failed = failed;
        positions.push_back(p);
    };
    for (int position = 1; position <= 8; ++position) {
        // 2 % everywhere; position 3 at 8 %, position 5 a little above (3 %).
        add("line1", position, 1000, position == 3 ? 80 : position == 5 ? 30 : 20);
    }
    add("line1", 9, 20, 10);     // half failed, but too few units to test
    add("line2", 1, 1000, 0);    // a station without failures...
    add("line2", 2, 1000, 1);    // ...and one failure: not significant
    add("line3", 1, 5000, 100);  // a station of one position: nothing to compare with
    add("line1", 0, 500, 250);   // units without a position are not tested
    const OutlierReport report = FindOutlyingPositions(positions);
    EXPECT_EQ(report.testedCount, 10u);
    EXPECT_DOUBLE_EQ(report.threshold, 0.01 / 10);
    std::vector<std::pair<std::string, int>> outlying;
    for (const PositionTest& t : report.tested) {
        if (t.outlying) {
            outlying.emplace_back(t.station, t.position);
        }
    }
    EXPECT_EQ(outlying, (std::vector<std::pair<std::string, int>>{{"line1", 3}}));
}

// HtmlText escapes the five characters shown. It replaces each byte that is not valid UTF-8, each
// control character and each overlong form with the same three-byte sequence, while valid
// multi-byte text passes through.
TEST(ReportEscapes, RecordTextsCannotBreakOutOfTheirPlace) {
    EXPECT_EQ(HtmlText("<script>&\"'"), "&lt;script&gt;&amp;&quot;&#39;");
    EXPECT_EQ(HtmlText("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(HtmlText("a\xE9z"), "a\xEF\xBF\xBDz");              // Latin-1, not UTF-8
    EXPECT_EQ(HtmlText("a\x1b[2J"), "a\xEF\xBF\xBD[2J");          // control characters
    EXPECT_EQ(HtmlText("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // an overlong '/'
    // PlainText turns the escape character, the bell and the final two-byte control sequence into
    // one '?' each, and keeps four-byte UTF-8 as it is.
    EXPECT_EQ(PlainText("ok\x1b]0;owned\x07\xC2\x9B"), "ok?]0;owned??");
    EXPECT_EQ(PlainText("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    // A field is quoted when it holds a comma, a quote, a line break or a leading space, and
    // quotes inside it are doubled.
    EXPECT_EQ(CsvField("plain"), "plain");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
    EXPECT_EQ(CsvField(" lead"), "\" lead\"");
}

// Forty units carry the same hostile text in every field, and a quarter of them fail, so that text
// reaches the tables, the Pareto and the charts.
TEST(ReportHtml, ThePageCarriesNoTextFromTheRecordsUnescaped) {
    YieldTally tally;
    const std::string evil = "<script>alert(1)</script><b onclick=alert(2)>\xFF";
    for (int i = 0; i < 40; ++i) {
        UnitRecord u;
        u.time = sys_days{2026y / December / 11d} + hours{10};
        u.position = 1 + i % 2;
        u.station = evil;
        u.image = evil;
        u.sha256 = evil;
        u.result = i % 4 == 0 ? "silent" : "done";
        u.reason = evil;
        u.verdict = i % 4 == 0 ? UnitVerdict::Failed : UnitVerdict::Passed;
        u.seconds = 40;
        tally.Add(u);
    }
    ScanCounts counts;
    const ReportData data{tally, {}, FindOutlyingPositions(tally.ByPosition()), counts, {"f"}, 0};
    const std::string page = HtmlReport(data);
    // Neither tag may appear raw; the escaped form must appear instead, and the 0xFF byte must be
    // gone.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b "), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.find('\xFF'), std::string::npos);
    // Nothing from the network: no links, sources, imports or fonts.
    for (const char* word : {"href=", "src=", "url(", "@import", "@font-face", "https:"}) {
        EXPECT_EQ(page.find(word), std::string::npos) << word;
    }
    // The page still draws its charts and tables inline.
    for (const char* part : {"<svg", "<polyline", "<rect", "<table"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    const std::string text = TextReport(data);
    // The plain text report drops the 0xFF byte and the escape character as well.
    EXPECT_EQ(text.find('\xFF'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

}  // namespace
