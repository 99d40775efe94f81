// The yield report's counts: every unit added once, kept only as counts
// and unit-time histograms keyed by day, station, position, image, reason
// and hour, so that memory grows with those keys and never with the units.
//
// A unit counts as the station counts it (station/day_counts.h): passed
// when "done", failed for any other result but "interrupted", which is
// neither (it is kept apart, and shown, but in no yield). Yield is
// passed / (passed + failed). A unit's day and hour are those of its time
// on the stations' clock: UTC plus the offset given (0 by default).
//
// Texts from the records are kept to kMaxKeyBytes bytes, and at most
// kMaxKeys different stations, images and failure reasons each: the units
// of any more are counted under kOtherKey, so that a file of unique
// reasons cannot make the report grow without bound.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/report/record_scan.h"
#include "tools/report/unit_times.h"

inline constexpr std::size_t kMaxKeyBytes = 200;
inline constexpr std::size_t kMaxKeys = 2000;
inline constexpr char kOtherKey[] = "(others)";

struct YieldCounts {
    std::uint64_t passed = 0, failed = 0, interrupted = 0;
    std::uint64_t Units() const { return passed + failed; }
    // passed / units; 0 without units.
    double Yield() const;
    void Add(UnitVerdict verdict);
    void Add(const YieldCounts& other);
};

// One day's units at one station's position (0: units programmed alone,
// without a position), as the CSV rows give them.
struct PositionDay {
    std::chrono::sys_days day;
    std::string station;
    int position = 0;
    YieldCounts counts;
    UnitTimes times;  // of passed units
};

// A position over every day.
struct PositionTotal {
    std::string station;
    int position = 0;
    YieldCounts counts;
    UnitTimes times;  // of passed units
};

struct ImageTotal {
    std::string sha256, image;
    YieldCounts counts;
};

struct ReasonShare {
    // The record's reason, or its result when it gave none, with each run
    // of digits as "N": "the machine ended the download after N of N bytes".
    std::string reason;
    std::uint64_t units = 0;
    double cumulativePercent = 0;  // of every failed unit, this reason and those above it
};

class YieldTally {
  public:
    explicit YieldTally(int utcOffsetMinutes = 0) : m_offset(utcOffsetMinutes) {}

    void Add(const UnitRecord& unit);
    // Adds every unit another tally (of the same offset) counted: files
    // read on several threads, one tally each, are merged so.
    void Merge(const YieldTally& other);

    YieldCounts Total() const;
    // Ordered by day, station and position.
    std::vector<PositionDay> Days() const;
    std::vector<std::pair<std::chrono::sys_days, YieldCounts>> ByDay() const;
    std::vector<std::pair<std::string, YieldCounts>> ByStation() const;
    std::vector<PositionTotal> ByPosition() const;
    std::vector<ImageTotal> ByImage() const;  // by units, most first
    // The failed units by reason, most first (ties by reason).
    std::vector<ReasonShare> Pareto() const;
    // Counted units (passed and failed) by the hour of day they ended in.
    const std::array<std::uint64_t, 24>& UnitsByHour() const { return m_hours; }
    // How many days have units.
    std::size_t DayCount() const;

  private:
    // Texts to small numbers, bounded as above; remembers the last text.
    class Names {
      public:
        // The id of the text, or of first, a newline and second (without
        // making the text when it is the last one asked for).
        std::uint32_t Id(std::string_view text);
        std::uint32_t Id(std::string_view first, std::string_view second);
        const std::string& Name(std::uint32_t id) const { return m_names[id]; }
        std::size_t Size() const { return m_names.size(); }

      private:
        std::unordered_map<std::string, std::uint32_t> m_ids;
        std::vector<std::string> m_names;
        std::uint32_t m_last = 0;
        bool m_hasLast = false;
        std::string m_lastText;
        std::string m_key;  // the two parts joined
    };
    struct Cell {
        YieldCounts counts;
        UnitTimes times;
    };

    int m_offset;
    Names m_stations, m_images, m_reasons;
    // Key: day since 1970 (32 bits), station (24), position (8).
    std::unordered_map<std::uint64_t, Cell> m_cells;
    std::vector<YieldCounts> m_imageCounts;
    std::vector<std::uint64_t> m_reasonCounts;
    std::array<std::uint64_t, 24> m_hours{};
    std::string m_reasonText;  // a reason with its numbers as N
};
