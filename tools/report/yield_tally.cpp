// Adding units to the report's counts, and the views read from them.
#include "tools/report/yield_tally.h"

#include <algorithm>
#include <map>
#include <tuple>

using namespace std::chrono;

double YieldCounts::Yield() const {
    // Interrupted units are in neither term, so they never change the yield.
    return Units() == 0 ? 0 : static_cast<double>(passed) / static_cast<double>(Units());
}

void YieldCounts::Add(UnitVerdict verdict) {
    // A verdict other than these three changes no count.
    switch (verdict) {
        case UnitVerdict::Passed:
            ++passed;
            break;
        case UnitVerdict::Failed:
            ++failed;
            break;
        case UnitVerdict::Interrupted:
            ++interrupted;
            break;
    }
}

void YieldCounts::Add(const YieldCounts& other) {
    passed += other.passed;
    failed += other.failed;
    interrupted += other.interrupted;
}

// Texts are cut to kMaxKeyBytes before lookup and caching, so two texts that share their first
// kMaxKeyBytes bytes get one id. Once kMaxKeys - 1 names exist, each new text maps to kOtherKey,
// which is created the first time it is needed, so ids stay below kMaxKeys. The cut text is cached
// even when it resolved to kOtherKey, so a repeated overflow text skips the map.
std::uint32_t YieldTally::Names::Id(std::string_view text) {
    if (text.size() > kMaxKeyBytes) {
        text = text.substr(0, kMaxKeyBytes);
    }
    if (m_hasLast && text == m_lastText) {
        return m_last;
    }
    std::string key(text);
    auto found = m_ids.find(key);
    if (found == m_ids.end()) {
        if (m_names.size() >= kMaxKeys - 1) {  // one place kept for kOtherKey
            key = kOtherKey;
            found = m_ids.find(key);
        }
        if (found == m_ids.end()) {
            found = m_ids.emplace(key, static_cast<std::uint32_t>(m_names.size())).first;
            m_names.push_back(key);
        }
    }
    m_last = found->second;
    m_lastText.assign(text);
    m_hasLast = true;
    return m_last;
}

// Compares the cache with first, a newline and second piece by piece, so a repeated pair builds no
// string. Otherwise it joins them in m_key, which is reused across calls, and defers to the
// one-text Id, which also cuts the joined text to kMaxKeyBytes.
std::uint32_t YieldTally::Names::Id(std::string_view first, std::string_view second) {
    if (m_hasLast && m_lastText.size() == first.size() + 1 + second.size() &&
        std::string_view(m_lastText).starts_with(first) && m_lastText[first.size()] == '\n' &&
        std::string_view(m_lastText).substr(first.size() + 1) == second) {
        return m_last;
    }
    m_key.assign(first);
    m_key += '\n';
    m_key.append(second);
    return Id(m_key);
}

void YieldTally::Add(const UnitRecord& unit) {
    // The offset moves the time onto the stations' clock before it is floored to a day. floor
    // rounds toward the past, so times before 1970 still land on the right day.
    const sys_seconds local = unit.time + minutes{m_offset};
    const sys_days day = floor<days>(local);
    const std::uint32_t station = m_stations.Id(unit.station);
    // The day count is stored in 32 bits and read back as int32. The station id fits in 24 bits
    // because ids stay below kMaxKeys. Only the low 8 bits of the position are kept.
    const std::uint64_t key =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(day.time_since_epoch().count()))
         << 32) |
        (static_cast<std::uint64_t>(station & 0xFFFFFF) << 8) |
        static_cast<std::uint64_t>(unit.position & 0xFF);
    Cell& cell = m_cells[key];
    cell.counts.Add(unit.verdict);
    // Interrupted units stop here: they are counted in their cell but add to no time, hour, image
    // or reason.
    if (unit.verdict == UnitVerdict::Interrupted) {
        return;
    }
    // Only passed units that carry a duration feed the time histogram.
    if (unit.verdict == UnitVerdict::Passed && unit.seconds) {
        cell.times.Add(*unit.seconds);
    }
    // The time since local midnight, in whole hours, 0 to 23.
    const auto hour = duration_cast<hours>(local - day).count();
    ++m_hours[static_cast<std::size_t>(hour)];

    // The image by its content and name: one name may be given two images.
    const std::uint32_t image = m_images.Id(unit.sha256.substr(0, 64), unit.image);
    // Ids are handed out in order, so growing the vector by one slot keeps m_imageCounts indexed
    // by image id. The same holds for reasons below.
    if (image >= m_imageCounts.size()) {
        m_imageCounts.resize(image + 1);
    }
    m_imageCounts[image].Add(unit.verdict);

    if (unit.verdict == UnitVerdict::Failed) {
        // One failure at different byte counts or ports is one reason.
        const std::string_view text = unit.reason.empty() ? unit.result : unit.reason;
        m_reasonText.clear();
        // Each run of digits becomes one N, so "after 1024 of 2048 bytes" gives "after N of N
        // bytes". Copying stops once the text passes kMaxKeyBytes, and Names::Id cuts off the
        // rest.
        for (std::size_t i = 0; i < text.size() && m_reasonText.size() <= kMaxKeyBytes; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') {
                    m_reasonText += 'N';
                }
            } else {
                m_reasonText += text[i];
            }
        }
        const std::uint32_t reason = m_reasons.Id(m_reasonText);
        if (reason >= m_reasonCounts.size()) {
            m_reasonCounts.resize(reason + 1);
        }
        ++m_reasonCounts[reason];
    }
}

void YieldTally::Merge(const YieldTally& other) {
    // Station ids differ between tallies, so each key's station is looked up by name here and
    // spliced back in between the unchanged day and position bits.
    for (const auto& [key, cell] : other.m_cells) {
        const std::uint32_t station =
            m_stations.Id(other.m_stations.Name(static_cast<std::uint32_t>((key >> 8) & 0xFFFFFF)));
        const std::uint64_t mine = (key & ~(std::uint64_t{0xFFFFFF} << 8)) |
                                   (static_cast<std::uint64_t>(station & 0xFFFFFF) << 8);
        Cell& into = m_cells[mine];
        into.counts.Add(cell.counts);
        into.times.Merge(cell.times);
    }
    for (std::uint32_t id = 0; id < other.m_imageCounts.size(); ++id) {
        // Image names are already joined with their newline, so the one-text Id maps them. Names
        // beyond this tally's cap fold into kOtherKey.
        const std::uint32_t image = m_images.Id(other.m_images.Name(id));
        if (image >= m_imageCounts.size()) {
            m_imageCounts.resize(image + 1);
        }
        m_imageCounts[image].Add(other.m_imageCounts[id]);
    }
    for (std::uint32_t id = 0; id < other.m_reasonCounts.size(); ++id) {
        const std::uint32_t reason = m_reasons.Id(other.m_reasons.Name(id));
        if (reason >= m_reasonCounts.size()) {
            m_reasonCounts.resize(reason + 1);
        }
        m_reasonCounts[reason] += other.m_reasonCounts[id];
    }
    // Hours line up by index, so they add directly.
    for (std::size_t h = 0; h < m_hours.size(); ++h) {
        m_hours[h] += other.m_hours[h];
    }
}

YieldCounts YieldTally::Total() const {
    YieldCounts total;
    for (const auto& [key, cell] : m_cells) {
        total.Add(cell.counts);
    }
    return total;
}

std::vector<PositionDay> YieldTally::Days() const {
    std::vector<PositionDay> rows;
    rows.reserve(m_cells.size());
    for (const auto& [key, cell] : m_cells) {
        PositionDay row;
        // Keys are unpacked the same way Add packed them; the int32 cast restores days before
        // 1970.
        row.day = sys_days{days{static_cast<std::int32_t>(key >> 32)}};
        row.station = m_stations.Name(static_cast<std::uint32_t>((key >> 8) & 0xFFFFFF));
        row.position = static_cast<int>(key & 0xFF);
        row.counts = cell.counts;
        row.times = cell.times;
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const PositionDay& a, const PositionDay& b) {
        // Stations compare by name rather than by id, so the order does not depend on which
        // station was seen first.
        return std::tie(a.day, a.station, a.position) < std::tie(b.day, b.station, b.position);
    });
    return rows;
}

std::vector<std::pair<sys_days, YieldCounts>> YieldTally::ByDay() const {
    // The map keeps days in ascending order. A day whose units were all interrupted still has a
    // cell, so it appears here and in DayCount.
    std::map<sys_days, YieldCounts> days;
    for (const auto& [key, cell] : m_cells) {
        days[sys_days{std::chrono::days{static_cast<std::int32_t>(key >> 32)}}].Add(cell.counts);
    }
    return {days.begin(), days.end()};
}

// Builds the whole per-day list just to count it, so the cost grows with the number of cells.
std::size_t YieldTally::DayCount() const {
    return ByDay().size();
}

std::vector<std::pair<std::string, YieldCounts>> YieldTally::ByStation() const {
    // Keyed by name, so stations come out in name order.
    std::map<std::string, YieldCounts> stations;
    for (const auto& [key, cell] : m_cells) {
        stations[m_stations.Name(static_cast<std::uint32_t>((key >> 8) & 0xFFFFFF))].Add(
            cell.counts);
    }
    return {stations.begin(), stations.end()};
}

std::vector<PositionTotal> YieldTally::ByPosition() const {
    // Ordered by station name, then position. Each position's times are merged across all its
    // days.
    std::map<std::pair<std::string, int>, PositionTotal> positions;
    for (const auto& [key, cell] : m_cells) {
        const std::string& station =
            m_stations.Name(static_cast<std::uint32_t>((key >> 8) & 0xFFFFFF));
        const int position = static_cast<int>(key & 0xFF);
        PositionTotal& total = positions[{station, position}];
        total.station = station;
        total.position = position;
        total.counts.Add(cell.counts);
        total.times.Merge(cell.times);
    }
    std::vector<PositionTotal> rows;
    rows.reserve(positions.size());
    for (auto& [key, total] : positions) {
        rows.push_back(std::move(total));
    }
    return rows;
}

std::vector<ImageTotal> YieldTally::ByImage() const {
    std::vector<ImageTotal> rows;
    for (std::uint32_t id = 0; id < m_imageCounts.size(); ++id) {
        const std::string& key = m_images.Name(id);
        // A kOtherKey entry has no newline, so its sha256 field holds the placeholder and its
        // image is empty.
        const std::size_t cut = key.find('\n');
        ImageTotal row;
        row.sha256 = key.substr(0, cut);
        row.image = cut == std::string::npos ? std::string() : key.substr(cut + 1);
        row.counts = m_imageCounts[id];
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const ImageTotal& a, const ImageTotal& b) {
        // Swapping a and b only for the unit counts sorts units in descending order while sha256
        // and image stay ascending.
        return std::make_tuple(b.counts.Units(), a.sha256, a.image) <
               std::make_tuple(a.counts.Units(), b.sha256, b.image);
    });
    return rows;
}

std::vector<ReasonShare> YieldTally::Pareto() const {
    std::vector<ReasonShare> rows;
    std::uint64_t failed = 0;
    for (std::uint32_t id = 0; id < m_reasonCounts.size(); ++id) {
        rows.push_back({m_reasons.Name(id), m_reasonCounts[id], 0});
        failed += m_reasonCounts[id];
    }
    std::sort(rows.begin(), rows.end(), [](const ReasonShare& a, const ReasonShare& b) {
        return a.units != b.units ? a.units > b.units : a.reason < b.reason;
    });
    // Running shares: counts of 6, 3 and 1 give 60, 90 and 100 percent.
    std::uint64_t sum = 0;
    for (ReasonShare& row : rows) {
        sum += row.units;
        row.cumulativePercent = failed == 0 ? 0 : 100.0 * static_cast<double>(sum) / failed;
    }
    return rows;
}
