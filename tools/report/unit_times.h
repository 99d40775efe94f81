// Unit times kept as a fixed logarithmic histogram: quantiles to within
// half a percent of the time, in memory that never grows with the units.
//
// A time t of kUnitTimeFloor to kUnitTimeCeiling seconds falls in bin
// floor(log(t / floor) / log(1 + kUnitTimeStep)); shorter ones in the first
// bin, longer ones in the last. A bin stands for its geometric middle, so a
// quantile read back is within kUnitTimeStep / 2 of the true one (for times
// inside the range). Only the bins that hold a unit are kept, in order: a
// position whose units take 40 to 60 s keeps about 40 of them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

inline constexpr double kUnitTimeFloor = 0.01;
inline constexpr double kUnitTimeCeiling = 100000;
inline constexpr double kUnitTimeStep = 0.01;

class UnitTimes {
  public:
    // Adds a time in seconds; a negative or not-a-number time is not added.
    void Add(double seconds);
    void Merge(const UnitTimes& other);
    std::uint64_t Count() const { return m_count; }
    // The q-quantile (0 < q <= 1) by nearest rank; 0 when empty.
    double Quantile(double q) const;

  private:
    std::vector<std::pair<std::uint16_t, std::uint32_t>> m_bins;  // bin, units; by bin
    std::uint64_t m_count = 0;
};
