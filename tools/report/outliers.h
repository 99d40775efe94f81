// Positions whose failures are out of line with their station's.
//
// The test, for each numbered position of a station with at least
// minUnits counted units there and at least minUnits at the station's other
// positions together: with n units and k failed at the position, and the
// other positions' failure rate taken as
//
//     p0 = (their failed + 0.5) / (their units + 1)
//
// (the half unit keeps a spotless rest of the station from making a single
// failure significant), the one-sided binomial test's p-value is
// P(X >= k) for X ~ Binomial(n, p0): how likely so many failures would be
// if the position failed as often as the rest of its station. A position is
// picked out when p <= alpha / m, m being the number of positions tested
// over all stations (Bonferroni's correction), and its own rate is above
// p0. Units without a position are not tested.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/report/yield_tally.h"

struct OutlierRules {
    double alpha = 0.01;
    std::uint64_t minUnits = 30;
};

struct PositionTest {
    std::string station;
    int position = 0;
    std::uint64_t units = 0, failed = 0;          // at the position
    std::uint64_t restUnits = 0, restFailed = 0;  // at the station's other positions
    double restRate = 0;                          // p0 above
    double pValue = 1;
    bool outlying = false;
};

struct OutlierReport {
    std::vector<PositionTest> tested;  // in the order of the positions given (ByPosition: sorted)
    std::size_t testedCount = 0;       // m
    double threshold = 0;              // alpha / m; 0 when none was tested
};

// positions as YieldTally::ByPosition gives them.
OutlierReport FindOutlyingPositions(const std::vector<PositionTotal>& positions,
                                    const OutlierRules& rules = {});

// P(X >= k) for X ~ Binomial(n, p), computed in logarithms (good for n in
// the millions and p-values down to about 1e-300, below which it is 0).
double BinomialUpperTail(std::uint64_t n, std::uint64_t k, double p);

// The test as one sentence, for the report's readers.
std::string DescribeOutlierTest(const OutlierRules& rules);
