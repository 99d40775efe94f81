// The text summary and the CSV rows.
#include <cstdio>

#include "tools/report/report_output.h"

namespace {

std::string CountsText(const YieldCounts& c) {
    return Format("%10llu %8llu %8.2f%%", U(c.passed), U(c.failed), 100 * c.Yield());
}

std::string PositionName(int position) {
    return position == 0 ? "-" : std::to_string(position);
}

std::string OffsetText(int minutes) {
    const int a = minutes < 0 ? -minutes : minutes;
    return Format("UTC%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
}

}  // namespace

std::string TextReport(const ReportData& data) {
    const YieldTally& tally = data.tally;
    const YieldCounts total = tally.Total();
    std::string out;
    out += Format("Yield report: %llu units from %zu record files; days on %s.\n", U(total.Units()),
                  data.files.size(), OffsetText(data.utcOffsetMinutes).c_str());
    out += Format(
        "Lines read %llu: %llu unreadable, %llu events, %llu at positions out of range "
        "(not counted).\n",
        U(data.counts.lines), U(data.counts.unreadable), U(data.counts.events),
        U(data.counts.outOfRange));
    out += Format("Passed %llu, failed %llu, yield %.2f%%; %llu interrupted (neither).\n",
                  U(total.passed), U(total.failed), 100 * total.Yield(), U(total.interrupted));

    out += "\nYield by day\n  day            passed   failed    yield\n";
    for (const auto& [day, c] : tally.ByDay()) {
        out += "  " + DayText(day) + " " + CountsText(c) + "\n";
    }
    out += "\nYield by station\n";
    for (const auto& [station, c] : tally.ByStation()) {
        out += "  " + CountsText(c) + "  " + PlainText(station) + "\n";
    }

    const std::vector<PositionTotal> positions = tally.ByPosition();
    out +=
        "\nYield by position (unit time of passed units: median and 95th percentile)\n"
        "      passed   failed    yield  median_s    p95_s  station position\n";
    for (const PositionTotal& p : positions) {
        out += "  " + CountsText(p.counts) +
               Format(" %9.1f %8.1f  ", p.times.Quantile(0.5), p.times.Quantile(0.95)) +
               PlainText(p.station) + " " + PositionName(p.position) + "\n";
    }

    out += "\nYield by image\n";
    for (const ImageTotal& i : tally.ByImage()) {
        out += "  " + CountsText(i.counts) + "  " + PlainText(i.sha256.substr(0, 12)) + "  " +
               PlainText(i.image) + "\n";
    }

    out += "\nFailure reasons (Pareto)\n     units   cum.%  reason\n";
    for (const ReasonShare& r : tally.Pareto()) {
        out += Format("  %8llu %6.1f%%  ", U(r.units), r.cumulativePercent) + PlainText(r.reason) +
               "\n";
    }

    const std::size_t days = tally.DayCount();
    out += Format("\nUnits per hour of day (over %zu days; mean per day)\n", days);
    const auto& hours = tally.UnitsByHour();
    for (std::size_t h = 0; h < hours.size(); ++h) {
        out += Format("  %02zu:00 %10llu %10.1f\n", h, U(hours[h]),
                      days == 0 ? 0.0 : static_cast<double>(hours[h]) / days);
    }

    out +=
        "\nPositions out of line with their station\n  Test: " + DescribeOutlierTest(data.rules) +
        ".\n";
    // With no position tested there is no threshold to tell.
    if (data.outliers.testedCount == 0) {
        out += "  0 positions tested.\n";
    } else {
        out += Format("  %zu positions tested; picked out at p <= %.3g.\n",
                      data.outliers.testedCount, data.outliers.threshold);
    }
    bool any = false;
    for (const PositionTest& t : data.outliers.tested) {
        if (!t.outlying) {
            continue;
        }
        any = true;
        out +=
            "  OUT OF LINE: " + PlainText(t.station) + " position " + std::to_string(t.position) +
            Format(": %llu of %llu failed (%.2f%%), rest of station %.2f%%, p = %.3g\n",
                   U(t.failed), U(t.units), 100.0 * t.failed / t.units, 100 * t.restRate, t.pValue);
    }
    if (!any) {
        out += "  None.\n";
    }
    return out;
}

std::string CsvReport(const YieldTally& tally) {
    std::string out = "day,station,position,passed,failed,interrupted,yield,median_s,p95_s\r\n";
    for (const PositionDay& row : tally.Days()) {
        const bool timed = row.times.Count() > 0;
        out += DayText(row.day) + "," + CsvField(row.station) + "," + std::to_string(row.position) +
               "," + std::to_string(row.counts.passed) + "," + std::to_string(row.counts.failed) +
               "," + std::to_string(row.counts.interrupted) + "," +
               (row.counts.Units() > 0 ? Format("%.4f", row.counts.Yield()) : "") + "," +
               (timed ? Format("%.2f", row.times.Quantile(0.5)) : "") + "," +
               (timed ? Format("%.2f", row.times.Quantile(0.95)) : "") + "\r\n";
    }
    return out;
}
