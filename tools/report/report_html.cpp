// The HTML page: inline CSS, three SVG plots and the tables, nothing fetched
// and no script. Every text from the records goes through HtmlText.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "dt_version.h"
#include "tools/report/report_output.h"

namespace {

const char kStyle[] = R"(<style>
body{font-family:sans-serif;margin:24px;color:#222;max-width:1240px}
h1{font-size:22px}h2{font-size:17px;margin-top:28px;border-bottom:1px solid #ccc}
table{border-collapse:collapse;font-size:13px;margin:8px 0}
th,td{border:1px solid #ddd;padding:3px 8px;text-align:right}
th{background:#f0f0f0}td.t{text-align:left;font-family:monospace}
tr.out td{background:#fde0e0}
.note{font-size:13px;color:#444}
svg{background:#fafafa;border:1px solid #ddd}
svg text{font-family:sans-serif;font-size:11px;fill:#333}
.bar{fill:#4a7fb5}.bad{fill:#c0392b}.cum{fill:none;stroke:#e67e22;stroke-width:2}
.dot{fill:#e67e22}.axis{stroke:#666;stroke-width:1}.grid{stroke:#ddd;stroke-width:1}
</style>)";

// A plot's frame: width x height with margins, y from 0 at the bottom.
struct Frame {
    double width = 1200, height = 300;
    double left = 60, right = 50, top = 20, bottom = 70;
    double PlotWidth() const { return width - left - right; }
    double PlotHeight() const { return height - top - bottom; }
    double Y(double fraction) const { return top + PlotHeight() * (1 - fraction); }
};

std::string SvgOpen(const Frame& f, const std::string& label) {
    return Format(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
               "viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"",
               f.width, f.height, f.width, f.height) +
           HtmlText(label) + "\">\n";
}

// Horizontal grid lines with labels on the left, from lo to hi in steps.
std::string LeftAxis(const Frame& f, double lo, double hi, int steps, const char* unit) {
    std::string out;
    for (int i = 0; i <= steps; ++i) {
        const double v = lo + (hi - lo) * i / steps;
        const double y = f.Y(static_cast<double>(i) / steps);
        out += Format(
            "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.4g%s</text>\n",
            f.left, y, f.width - f.right, y, f.left - 6, y + 4, v, unit);
    }
    out += Format("<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n",
                  f.left, f.Y(0), f.width - f.right, f.Y(0));
    return out;
}

// A label under a bar, turned when the bars are narrow.
std::string BarLabel(const Frame& f, double x, double slot, const std::string& text) {
    if (slot >= 40) {
        return Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x, f.Y(0) + 14) +
               HtmlText(text) + "</text>\n";
    }
    return Format("<text transform=\"translate(%.1f,%.1f) rotate(-60)\" text-anchor=\"end\">",
                  x + 3, f.Y(0) + 8) +
           HtmlText(text) + "</text>\n";
}

// A round upper bound for an axis.
double NiceCeiling(double v) {
    if (v <= 0) {
        return 1;
    }
    const double p = std::pow(10, std::floor(std::log10(v)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (v <= m * p) {
            return m * p;
        }
    }
    return 10 * p;
}

// The test of a position, if it was tested: the tests are in the order of
// the positions (by station, then position), so a binary search finds it.
const PositionTest* TestOf(const OutlierReport& outliers, const PositionTotal& p) {
    const auto at = std::lower_bound(outliers.tested.begin(), outliers.tested.end(), p,
                                     [](const PositionTest& t, const PositionTotal& q) {
                                         return std::tie(t.station, t.position) <
                                                std::tie(q.station, q.position);
                                     });
    return at != outliers.tested.end() && at->station == p.station && at->position == p.position
               ? &*at
               : nullptr;
}

std::string ParetoPlot(const std::vector<ReasonShare>& reasons) {
    const std::size_t shown = std::min<std::size_t>(reasons.size(), 15);
    Frame f;
    f.height = 340;
    f.bottom = 110;
    std::string out = SvgOpen(f, "Failure reasons, most first, with the cumulative percentage");
    const double top = NiceCeiling(shown > 0 ? static_cast<double>(reasons[0].units) : 1);
    out += LeftAxis(f, 0, top, 5, "");
    for (int i = 0; i <= 4; ++i) {  // the cumulative line's axis, on the right
        out += Format("<text x=\"%.1f\" y=\"%.1f\">%d%%</text>\n", f.width - f.right + 6,
                      f.Y(i / 4.0) + 4, i * 25);
    }
    const double slot = f.PlotWidth() / std::max<std::size_t>(shown, 1);
    std::string line;
    for (std::size_t i = 0; i < shown; ++i) {
        const ReasonShare& r = reasons[i];
        const double x = f.left + slot * static_cast<double>(i);
        const double h = f.PlotHeight() * static_cast<double>(r.units) / top;
        out += Format(
                   "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\">"
                   "<title>",
                   x + slot * 0.15, f.Y(0) - h, slot * 0.7, h) +
               HtmlText(r.reason) + Format(": %llu</title></rect>\n", U(r.units));
        // As much of the reason as fits under its bar, at about 6.5 px a
        // character.
        const auto fits = static_cast<std::size_t>(std::max(4.0, slot / 6.5));
        const std::string label =
            r.reason.size() > fits ? r.reason.substr(0, fits - 2) + ".." : r.reason;
        out += BarLabel(f, x + slot / 2, slot, label);
        const double cy = f.Y(r.cumulativePercent / 100);
        line += Format("%.1f,%.1f ", x + slot / 2, cy);
        out +=
            Format("<circle class=\"dot\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>\n", x + slot / 2, cy);
    }
    if (!line.empty()) {
        out += "<polyline class=\"cum\" points=\"" + line + "\"/>\n";
    }
    return out + "</svg>\n";
}

std::string HourPlot(const std::array<std::uint64_t, 24>& hours, std::size_t days) {
    Frame f;
    f.height = 260;
    f.bottom = 40;
    std::string out = SvgOpen(f, "Units per hour of day, mean per day");
    double most = 0;
    std::array<double, 24> mean{};
    for (std::size_t h = 0; h < 24; ++h) {
        mean[h] = days == 0 ? 0 : static_cast<double>(hours[h]) / static_cast<double>(days);
        most = std::max(most, mean[h]);
    }
    const double top = NiceCeiling(most);
    out += LeftAxis(f, 0, top, 5, "");
    const double slot = f.PlotWidth() / 24;
    for (std::size_t h = 0; h < 24; ++h) {
        const double x = f.left + slot * static_cast<double>(h);
        const double height = f.PlotHeight() * mean[h] / top;
        out += Format(
            "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\">"
            "<title>%02zu:00 %.1f units a day</title></rect>\n",
            x + slot * 0.1, f.Y(0) - height, slot * 0.8, height, h, mean[h]);
        out += BarLabel(f, x + slot / 2, slot, Format("%02zu", h));
    }
    return out + "</svg>\n";
}

std::string PositionPlot(const std::vector<PositionTotal>& positions,
                         const OutlierReport& outliers) {
    Frame f;
    f.height = 340;
    f.bottom = 110;
    std::string out = SvgOpen(f, "Yield by station and position");
    double lowest = 1;
    for (const PositionTotal& p : positions) {
        if (p.counts.Units() > 0) {
            lowest = std::min(lowest, p.counts.Yield());
        }
    }
    // The axis starts below the lowest yield, at a round number, so that a
    // few points of difference show.
    const double floor = std::max(0.0, std::floor((lowest - 0.02) * 20) / 20);
    out += LeftAxis(f, floor * 100, 100, 5, "%");
    const double slot = f.PlotWidth() / std::max<std::size_t>(positions.size(), 1);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const PositionTotal& p = positions[i];
        const PositionTest* test = TestOf(outliers, p);
        const bool outlying = test != nullptr && test->outlying;
        const double x = f.left + slot * static_cast<double>(i);
        const double fraction =
            p.counts.Units() == 0 ? 0 : (p.counts.Yield() - floor) / (1 - floor);
        const double h = f.PlotHeight() * std::max(0.0, fraction);
        const std::string name =
            p.station + " " + (p.position == 0 ? std::string("-") : std::to_string(p.position));
        out += Format(
                   "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\">"
                   "<title>",
                   outlying ? "bad" : "bar", x + slot * 0.1, f.Y(0) - h, slot * 0.8, h) +
               HtmlText(name) + Format(": %.2f%%</title></rect>\n", 100 * p.counts.Yield());
        if (slot >= 8 || i % 16 == 0) {
            out += BarLabel(f, x + slot / 2, slot,
                            name.size() > 24 ? name.substr(0, 22) + ".." : name);
        }
    }
    return out + "</svg>\n";
}

std::string Cells(const YieldCounts& c) {
    return Format("<td>%llu</td><td>%llu</td><td>%.2f%%</td>", U(c.passed), U(c.failed),
                  100 * c.Yield());
}

}  // namespace

std::string HtmlReport(const ReportData& data) {
    const YieldTally& tally = data.tally;
    const YieldCounts total = tally.Total();
    const std::vector<PositionTotal> positions = tally.ByPosition();
    const std::vector<ReasonShare> reasons = tally.Pareto();
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<title>Yield report</title>\n";
    out += kStyle;
    out += "</head><body>\n<h1>Yield report</h1>\n";
    out += Format(
        "<p>%llu units (passed %llu, failed %llu, yield <b>%.2f%%</b>; %llu "
        "interrupted, not counted) from %zu record files, %llu lines: %llu unreadable, "
        "%llu events, %llu at positions out of range. Days and hours on UTC%+d min. "
        "download-report %s.</p>\n",
        U(total.Units()), U(total.passed), U(total.failed), 100 * total.Yield(),
        U(total.interrupted), data.files.size(), U(data.counts.lines), U(data.counts.unreadable),
        U(data.counts.events), U(data.counts.outOfRange), data.utcOffsetMinutes, DT_VERSION);

    out += "<h2>Failure reasons (Pareto)</h2>\n" + ParetoPlot(reasons);
    out += "<table><tr><th>units</th><th>cumulative</th><th>reason</th></tr>\n";
    for (const ReasonShare& r : reasons) {
        out += Format("<tr><td>%llu</td><td>%.1f%%</td><td class=\"t\">", U(r.units),
                      r.cumulativePercent) +
               HtmlText(r.reason) + "</td></tr>\n";
    }
    out += "</table>\n";

    out += Format(
               "<h2>Units per hour of day</h2>\n<p class=\"note\">Counted units by the hour "
               "they ended in, mean over %zu days.</p>\n",
               tally.DayCount()) +
           HourPlot(tally.UnitsByHour(), tally.DayCount());

    out += "<h2>Yield by position</h2>\n" + PositionPlot(positions, data.outliers);
    out += "<p class=\"note\">Picked out (red): " + HtmlText(DescribeOutlierTest(data.rules)) +
           (data.outliers.testedCount == 0
                ? std::string(". 0 positions tested.</p>\n")
                : Format(". %zu positions tested, threshold p &lt;= %.3g.</p>\n",
                         data.outliers.testedCount, data.outliers.threshold));
    out +=
        "<table><tr><th>station</th><th>position</th><th>passed</th><th>failed</th>"
        "<th>yield</th><th>median s</th><th>p95 s</th><th>rest of station</th><th>p</th></tr>\n";
    for (const PositionTotal& p : positions) {
        const PositionTest* test = TestOf(data.outliers, p);
        out += std::string(test != nullptr && test->outlying ? "<tr class=\"out\">" : "<tr>") +
               "<td class=\"t\">" + HtmlText(p.station) + "</td><td>" +
               (p.position == 0 ? std::string("-") : std::to_string(p.position)) + "</td>" +
               Cells(p.counts) +
               Format("<td>%.1f</td><td>%.1f</td>", p.times.Quantile(0.5), p.times.Quantile(0.95)) +
               (test != nullptr
                    ? Format("<td>%.2f%%</td><td>%.3g</td>", 100 * test->restRate, test->pValue)
                    : std::string("<td></td><td></td>")) +
               "</tr>\n";
    }
    out += "</table>\n";

    out +=
        "<h2>Yield by day</h2>\n<table><tr><th>day</th><th>passed</th><th>failed</th>"
        "<th>yield</th></tr>\n";
    for (const auto& [day, c] : tally.ByDay()) {
        out += "<tr><td>" + DayText(day) + "</td>" + Cells(c) + "</tr>\n";
    }
    out +=
        "</table>\n<h2>Yield by station</h2>\n<table><tr><th>station</th><th>passed</th>"
        "<th>failed</th><th>yield</th></tr>\n";
    for (const auto& [station, c] : tally.ByStation()) {
        out += "<tr><td class=\"t\">" + HtmlText(station) + "</td>" + Cells(c) + "</tr>\n";
    }
    out +=
        "</table>\n<h2>Yield by image</h2>\n<table><tr><th>sha256</th><th>image</th>"
        "<th>passed</th><th>failed</th><th>yield</th></tr>\n";
    for (const ImageTotal& i : tally.ByImage()) {
        out += "<tr><td class=\"t\">" + HtmlText(i.sha256.substr(0, 16)) + "</td><td class=\"t\">" +
               HtmlText(i.image) + "</td>" + Cells(i.counts) + "</tr>\n";
    }
    out += "</table>\n</body></html>\n";
    return out;
}
