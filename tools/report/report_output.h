// The yield report's three forms: the text summary, the CSV rows and the
// HTML page; and the escaping of the records' texts, which are untrusted
// (anyone who can write a record file chooses them).
//
// Every text from a record goes through one of the escapes below before it
// is written: never raw into a terminal, a CSV cell or a page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/report/outliers.h"
#include "tools/report/record_scan.h"
#include "tools/report/yield_tally.h"

struct ReportData {
    const YieldTally& tally;
    OutlierRules rules;
    OutlierReport outliers;
    ScanCounts counts;               // over every file read
    std::vector<std::string> files;  // as named, read or not
    int utcOffsetMinutes = 0;
};

// --- Escapes ----------------------------------------------------------------

// For a terminal: valid UTF-8 kept, every control character (C0, DEL, C1)
// and every byte that is not part of valid UTF-8 given as '?'.
std::string PlainText(std::string_view text);
// For HTML text and attribute values: & < > " ' as entities, control
// characters and invalid UTF-8 as U+FFFD.
std::string HtmlText(std::string_view text);
// One CSV field by RFC 4180: quoted (and quotes doubled) when it holds a
// comma, a quote, CR or LF, or starts or ends with a blank; as it is else.
std::string CsvField(std::string_view text);

// --- The forms ----------------------------------------------------------------

std::string TextReport(const ReportData& data);
// The header "day,station,position,passed,failed,interrupted,yield,median_s,p95_s"
// and one row per day, station and position (0: units without a
// position), lines ended by CRLF as RFC 4180 has them.
std::string CsvReport(const YieldTally& tally);
// One self-contained page: inline CSS and SVG, no script, nothing fetched.
std::string HtmlReport(const ReportData& data);

// "2026-12-11"
std::string DayText(std::chrono::sys_days day);
// printf into a string (at most 1023 bytes; the forms' lines are short).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A count as printf's %llu takes it.
inline unsigned long long U(std::uint64_t n) {
    return static_cast<unsigned long long>(n);
}
