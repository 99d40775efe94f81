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
constexpr int kLastBin = ((kCeilingExponent - kFloorExponent) << kSubBits) - 1;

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

double MiddleOf(int bin) {
    const int exponent = (bin >> kSubBits) + kFloorExponent - 1023;
    const int sub = bin & ((1 << kSubBits) - 1);
    return std::ldexp(1 + (sub + 0.5) / (1 << kSubBits), exponent);
}

}  // namespace

void UnitTimes::Add(double seconds) {
    if (!(seconds >= 0)) {
        return;
    }
    const auto bin = static_cast<std::uint16_t>(BinOf(seconds));
    auto at = std::lower_bound(m_bins.begin(), m_bins.end(), bin,
                               [](const auto& entry, std::uint16_t b) { return entry.first < b; });
    if (at != m_bins.end() && at->first == bin) {
        ++at->second;
    } else {
        m_bins.insert(at, {bin, 1});
    }
    ++m_count;
}

void UnitTimes::Merge(const UnitTimes& other) {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> merged;
    merged.reserve(m_bins.size() + other.m_bins.size());
    auto a = m_bins.begin();
    auto b = other.m_bins.begin();
    while (a != m_bins.end() || b != other.m_bins.end()) {
        if (b == other.m_bins.end() || (a != m_bins.end() && a->first < b->first)) {
            merged.push_back(*a++);
        } else if (a == m_bins.end() || b->first < a->first) {
            merged.push_back(*b++);
        } else {
            merged.emplace_back(a->first, a->second + b->second);
            ++a;
            ++b;
        }
    }
    m_bins = std::move(merged);
    m_count += other.m_count;
}

double UnitTimes::Quantile(double q) const {
    if (m_count == 0) {
        return 0;
    }
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(m_count))));
    std::uint64_t seen = 0;
    for (const auto& [bin, units] : m_bins) {
        seen += units;
        if (seen >= rank) {
            return MiddleOf(bin);
        }
    }
    return MiddleOf(m_bins.back().first);
}
