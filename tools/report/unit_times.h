// Unit times kept as a fixed logarithmic histogram: quantiles to within
// 0.8 % of the time, in memory that never grows with the units.
//
// Each power of two of seconds is cut into 64 bins of equal width (the
// exponent and the first six bits of the time's binary fraction, as HDR
// histograms do), from kUnitTimeFloor to kUnitTimeCeiling seconds; shorter
// times fall in the first bin, longer ones in the last. A bin stands for
// its middle, so a quantile read back is within kUnitTimeError of the true
// one, relatively, for times inside the range. Only the bins from the
// lowest to the highest that hold a unit are kept: a position whose units
// take 40 to 60 s keeps about 40 of them, and none keeps more than 1536
// (6 KiB).
#pragma once

#include <cstdint>
#include <vector>

inline constexpr double kUnitTimeFloor = 1.0 / 128;  // s
inline constexpr double kUnitTimeCeiling = 131072;   // s, 36 hours
inline constexpr double kUnitTimeError = 1.0 / 128;  // half a bin's width, at most

class UnitTimes {
  public:
    // Adds a time in seconds; a negative or not-a-number time is not added.
    void Add(double seconds);
    void Merge(const UnitTimes& other);
    std::uint64_t Count() const { return m_count; }
    // The q-quantile (0 < q <= 1) by nearest rank; 0 when empty.
    double Quantile(double q) const;

  private:
    // Makes room for bins first to last (the range kept grows to hold them).
    void Cover(int first, int last);

    int m_first = 0;                     // the bin of m_units[0]
    std::vector<std::uint32_t> m_units;  // units by bin, from m_first on
    std::uint64_t m_count = 0;
};
