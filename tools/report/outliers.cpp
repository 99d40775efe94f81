// The binomial test of each position against the rest of its station.
#include "tools/report/outliers.h"

#include <cmath>
#include <cstdio>
#include <map>

double BinomialUpperTail(std::uint64_t n, std::uint64_t k, double p) {
    // P(X >= 0) is 1 whatever n and p are.
    if (k == 0) {
        return 1;
    }
    // More failures than units cannot happen, and with p at 0 no failure can happen.
    if (k > n || p <= 0) {
        return 0;
    }
    if (p >= 1) {
        return 1;
    }
    const double dn = static_cast<double>(n);
    // log1p keeps log(1 - p) accurate when p is small.
    const double lp = std::log(p), lq = std::log1p(-p);
    // Each term is log(C(n, i) p^i q^(n - i)), built from lgamma so the binomial coefficient never
    // overflows.
    auto logTerm = [&](double i) {
        return std::lgamma(dn + 1) - std::lgamma(i + 1) - std::lgamma(dn - i + 1) + i * lp +
               (dn - i) * lq;
    };
    // The terms rise to the mode and fall after it. Above the mode the
    // tail is summed from k upwards, its first term the largest; at or
    // below it, 1 less the lower tail, summed from k - 1 downwards. Either
    // stops once the terms no longer count.
    const double mode = std::floor((dn + 1) * p);
    auto sumFrom = [&](std::uint64_t from, bool up) {
        const double first = logTerm(static_cast<double>(from));
        double sum = 0;
        for (std::uint64_t i = from;; up ? ++i : --i) {
            // Terms are taken relative to the first so exp stays in range, and the sum is scaled
            // back by exp(first).
            const double t = std::exp(logTerm(static_cast<double>(i)) - first);
            sum += t;
            // The sum stops once a term falls below double precision of the sum, or at 0 or n.
            if (t < 1e-17 * sum || (up ? i == n : i == 0)) {
                break;
            }
        }
        return std::exp(first) * sum;
    };
    const double tail =
        static_cast<double>(k) > mode ? sumFrom(k, true) : 1 - sumFrom(k - 1, false);
    // Rounding can push the result just outside 0 to 1, so it is clamped back.
    return tail < 0 ? 0 : tail > 1 ? 1 : tail;
}

OutlierReport FindOutlyingPositions(const std::vector<PositionTotal>& positions,
                                    const OutlierRules& rules) {
    // The station totals take in only numbered positions, the same ones tested below.
    std::map<std::string, YieldCounts> stations;
    for (const PositionTotal& p : positions) {
        if (p.position > 0) {
            stations[p.station].Add(p.counts);
        }
    }
    OutlierReport report;
    for (const PositionTotal& p : positions) {
        if (p.position <= 0) {
            continue;
        }
        const YieldCounts& all = stations[p.station];
        PositionTest t;
        t.station = p.station;
        t.position = p.position;
        t.units = p.counts.Units();
        t.failed = p.counts.failed;
        t.restUnits = all.Units() - t.units;
        t.restFailed = all.failed - t.failed;
        // With minUnits 30, a position of 40 units at a station of 60 has 20 others, so it is
        // skipped.
        if (t.units < rules.minUnits || t.restUnits < rules.minUnits) {
            continue;
        }
        t.restRate =
            (static_cast<double>(t.restFailed) + 0.5) / (static_cast<double>(t.restUnits) + 1);
        t.pValue = BinomialUpperTail(t.units, t.failed, t.restRate);
        report.tested.push_back(t);
    }
    report.testedCount = report.tested.size();
    if (report.testedCount > 0) {
        // The threshold waits until every position is tested, since m is their count. With 20
        // tested, 0.01 / 20 = 0.0005.
        report.threshold = rules.alpha / static_cast<double>(report.testedCount);
    }
    for (PositionTest& t : report.tested) {
        const double rate = static_cast<double>(t.failed) / static_cast<double>(t.units);
        t.outlying = t.pValue <= report.threshold && rate > t.restRate;
    }
    return report;
}

std::string DescribeOutlierTest(const OutlierRules& rules) {
    char text[512];
    // minUnits fills both %llu slots, as the bound for the position and for the rest of its
    // station.
    std::snprintf(text, sizeof text,
                  "one-sided binomial test of each position's failures against the failure rate "
                  "of the rest of its station ((failed + 0.5) / (units + 1)), Bonferroni-corrected "
                  "over the positions tested, alpha %g; positions with at least %llu units, "
                  "whose station has at least %llu more",
                  rules.alpha, static_cast<unsigned long long>(rules.minUnits),
                  static_cast<unsigned long long>(rules.minUnits));
    return text;
}
