// The unit-time histogram's bins.
#include "tools/report/unit_times.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr int kSubBits = 6;  // 64 bins to a power of two
// The biased exponents of the floor and the ceiling (both powers of two).
constexpr int kFloorExponent = 1023 - 7;
constexpr int kCeilingExponent = 1023 + 17;
// 24 octaves, from 2^-7 to 2^17 s, of 64 bins each make 1536 bins, numbered 0 to 1535.
constexpr int kLastBin = ((kCeilingExponent - kFloorExponent) << kSubBits) - 1;

// Reads the bin straight from the double's bits: the biased exponent picks the octave and the top
// six mantissa bits pick the sixty-fourth within it. For 1.5 s the exponent is 1023 and the
// sub-bin is 32, so the bin is (1023 - 1016) * 64 + 32 = 480. Zero is below the floor and lands in
// bin 0.
int BinOf(double seconds) {
    if (seconds < kUnitTimeFloor) {
        return 0;
    }
    if (seconds >= kUnitTimeCeiling) {
        return kLastBin;
    }
    const auto bits = std::bit_cast<std::uint64_t>(seconds);
    const int exponent = static_cast<int>(bits >> 52);
    const int sub = static_cast<int>((bits >> (52 - kSubBits)) & ((1 << kSubBits) - 1));
    return ((exponent - kFloorExponent) << kSubBits) + sub;
}

// Reverses BinOf to the bin's midpoint: bin 480 gives exponent 0 and sub 32, so the result is 1 +
// 32.5 / 64 = 1.5078 s.
double MiddleOf(int bin) {
    const int exponent = (bin >> kSubBits) + kFloorExponent - 1023;
    const int sub = bin & ((1 << kSubBits) - 1);
    return std::ldexp(1 + (sub + 0.5) / (1 << kSubBits), exponent);
}

}  // namespace

void UnitTimes::Cover(int first, int last) {
    if (m_units.empty()) {
        m_first = first;
        m_units.assign(static_cast<std::size_t>(last - first + 1), 0);
        return;
    }
    // Assumes first <= last. The kept range only grows, by zeros inserted at the front or appended
    // at the back.
    const int end = m_first + static_cast<int>(m_units.size());  // one past the last
    if (first < m_first) {
        m_units.insert(m_units.begin(), static_cast<std::size_t>(m_first - first), 0);
        m_first = first;
    }
    if (last >= end) {
        m_units.resize(m_units.size() + static_cast<std::size_t>(last - end + 1), 0);
    }
}

void UnitTimes::Add(double seconds) {
    // The test is a negated >=, so NaN, which compares false, is rejected along with negative
    // times.
    if (!(seconds >= 0)) {
        return;
    }
    const int bin = BinOf(seconds);
    if (bin < m_first || bin >= m_first + static_cast<int>(m_units.size())) {
        Cover(bin, bin);
    }
    ++m_units[static_cast<std::size_t>(bin - m_first)];
    ++m_count;
}

void UnitTimes::Merge(const UnitTimes& other) {
    if (other.m_units.empty()) {
        return;
    }
    Cover(other.m_first, other.m_first + static_cast<int>(other.m_units.size()) - 1);
    for (std::size_t i = 0; i < other.m_units.size(); ++i) {
        m_units[static_cast<std::size_t>(other.m_first - m_first) + i] += other.m_units[i];
    }
    m_count += other.m_count;
}

double UnitTimes::Quantile(double q) const {
    if (m_count == 0) {
        return 0;
    }
    // Nearest rank: with 10 units and q = 0.5 the rank is 5, and the first bin whose running total
    // reaches 5 is read. q = 0 still reads the lowest kept bin.
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(m_count))));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < m_units.size(); ++i) {
        seen += m_units[i];
        if (seen >= rank) {
            return MiddleOf(m_first + static_cast<int>(i));
        }
    }
    // Reached only when the rank exceeds the count, as for q above 1.
    return MiddleOf(m_first + static_cast<int>(m_units.size()) - 1);
}
