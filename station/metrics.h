// A station's live metrics: what it shows a Prometheus server, kept as the
// station's front end learns it, and the text a scrape of GET /metrics
// gets (the text exposition format, version 0.0.4).
//
// Principles of operation
// -----------------------
// The station (station/station.h) feeds its StationMetrics from Step(), on
// the front end's thread: a unit's end as the station records it, a record
// that could not be written, and a position's state as it changes. The
// metrics server (metrics/metrics_server.h) asks for Text() on a thread of
// its own. Both take the one lock only to copy numbers: Text() formats its
// copy without it, so a scrape never holds up a Step(), and the positions
// never touch the metrics at all.
//
// What is exposed, every series labelled with the station's name as its
// records give it ("station") and the position from 1 ("position"):
//
//     download_units_total{station,position,result}     counter
//         units ended, one a record line, by how the station counts them
//         (station/day_counts.h): "passed" (its record's result is
//         "done"), "failed" (any other result) or "interrupted" (the
//         operator stopped it: counted neither way). So the sum is the
//         record file's lines, "passed" its "done" lines. Every result is
//         given from 0, so that a rate is there from the first scrape.
//     download_unit_seconds{station,position}           histogram
//         each unit's time (its record's "seconds"), in the buckets of
//         kUnitSecondsBuckets; _bucket{le} cumulative, _sum and _count
//     download_position_state{station,position,state}   gauge
//         1 for the position's state now, 0 for each other state
//         (stopped, waiting, programming, finishing, waiting_for_scan)
//     download_station_info{station,version,type,image_sha256}  gauge, 1
//         the program's version, the machine type (0 to 2, as the records
//         give it) and the SHA-256 of the image as read
//     download_records_failed_total{station}            counter
//         units whose record could not be written when they ended
//
// A unit programmed alone (download-cli without --parallel) is position 1.
// Label values are escaped as the format asks: a backslash as \\, a double
// quote as \" and a line feed as \n.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "station/unit.h"

enum class PositionState : std::uint8_t;

// Where the metrics are served: a host (an IPv4 address, a name, or an
// IPv6 address without its brackets) and a port.
struct MetricsAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const MetricsAddress&) const = default;
};

// The address served when only a port is given: this computer alone.
inline constexpr char kDefaultMetricsHost[] = "127.0.0.1";

// Reads "ADDRESS:PORT", ":PORT" or "PORT", as --metrics and the station
// file's metrics key take it. PORT is a whole number from 1 to 65535;
// without an ADDRESS the host is kDefaultMetricsHost, so that serving to
// other computers is always written out ("0.0.0.0:9464"). An IPv6 address
// is written in brackets ("[::1]:9464"). ADDRESS holds letters, digits,
// '.', '-' and, in brackets, ':' only. False, with the reason, otherwise.
bool ParseMetricsAddress(const std::string& text, MetricsAddress& address, std::string& error);
// "127.0.0.1:9464", "[::1]:9464": as ParseMetricsAddress reads it back.
std::string FormatMetricsAddress(const MetricsAddress& address);

// The upper bounds of download_unit_seconds's buckets, in seconds, "+Inf"
// after them: units take seconds to minutes.
inline constexpr std::array<double, 12> kUnitSecondsBuckets = {1,  2,  5,  10,  15,  20,
                                                               30, 45, 60, 120, 300, 600};

// A label value as the text format writes it between its quotes.
std::string EscapeLabelValue(const std::string& value);

// What every series of a station says of it.
struct StationMetricsInfo {
    std::string station;  // as its records give it (station/computer_name.h)
    std::string version;
    int type = 0;
    std::string imageSha256;
};

class StationMetrics {
  public:
    StationMetrics(StationMetricsInfo info, std::size_t positions);

    // The front end's thread (Station::Step). index from 0; an index past
    // the positions is ignored.
    void UnitEnded(std::size_t index, UnitResult result, double seconds);
    void RecordFailed();
    void StateIs(std::size_t index, PositionState state);

    // Any thread: the whole exposition, each family led by its HELP and
    // TYPE lines, ending in a line feed.
    std::string Text() const;

  private:
    struct Position {
        std::array<std::uint64_t, 3> units{};                             // by kResults' order
        std::array<std::uint64_t, kUnitSecondsBuckets.size()> buckets{};  // not cumulative
        std::uint64_t count = 0;
        double sum = 0;
        std::uint8_t state = 0;
    };

    const StationMetricsInfo m_info;
    mutable std::mutex m_lock;  // guards what follows
    std::vector<Position> m_positions;
    std::uint64_t m_recordsFailed = 0;
};
