// A station's live metrics and their text; see metrics.h.
#include "station/metrics.h"

#include <charconv>
#include <cmath>

#include "station/setting_values.h"
#include "station/station.h"

namespace {

// The result label's values, by Position::units' index: as the station
// counts its units (station/day_counts.h).
constexpr std::array<const char*, 3> kResults = {"passed", "failed", "interrupted"};

// Done maps to "passed" and Interrupted to "interrupted"; every other result falls on "failed".
std::size_t ResultIndex(UnitResult result) {
    return result == UnitResult::Done ? 0 : result == UnitResult::Interrupted ? 2 : 1;
}

// The states' label values, by PositionState's value.
constexpr std::array<const char*, 5> kStates = {"stopped", "waiting", "programming", "finishing",
                                                "waiting_for_scan"};

// The colon is allowed only inside brackets, so an IPv6 address must be bracketed.
bool IsHostCharacter(char c, bool inBrackets) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || (inBrackets && c == ':');
}

// A number as the format writes it: the shortest text that reads back the
// same double.
std::string Number(double value) {
    // The Prometheus text format writes infinities and NaN as these words.
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    if (std::isnan(value)) {
        return "NaN";
    }
    char text[32];
    // to_chars with no format gives the shortest text that reads back the same double; a failure
    // is written as NaN.
    const auto [end, failure] = std::to_chars(text, text + sizeof text, value);
    return failure == std::errc() ? std::string(text, end) : "NaN";
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

}  // namespace

bool ParseMetricsAddress(const std::string& text, MetricsAddress& address, std::string& error) {
    // Splits at the last colon, so "[::1]:9464" gives "[::1]" and "9464". A bare "9464" has no
    // colon and leaves the host empty for the default. An unbracketed "::1" splits into ":" and
    // "1", and the colon then fails the host check.
    const std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    std::uint64_t number = 0;
    if (!ParseWholeNumber(port, 10, number) || number < 1 || number > 65535) {
        error = "\"" + text + "\" is not ADDRESS:PORT, :PORT or PORT (a port from 1 to 65535)";
        return false;
    }
    // Brackets are removed before the character check, which then allows colons.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() && bracketed) {
        error = "\"" + text + "\" has an empty address in brackets";
        return false;
    }
    for (const char c : host) {
        if (!IsHostCharacter(c, bracketed)) {
            error = "\"" + text + "\" has an address that is not an IP address or a host name" +
                    (bracketed ? "" : " (an IPv6 address goes in brackets: [::1]:9464)");
            return false;
        }
    }
    address.host = host.empty() ? kDefaultMetricsHost : host;
    address.port = static_cast<std::uint16_t>(number);
    return true;
}

std::string FormatMetricsAddress(const MetricsAddress& address) {
    // Puts brackets back around any host containing a colon, so the text parses again to the same
    // address.
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

// Escapes backslash, double quote and newline, the three characters a label value in the text
// format cannot hold as they are.
std::string EscapeLabelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

StationMetrics::StationMetrics(StationMetricsInfo info, std::size_t positions)
    : m_info(std::move(info)), m_positions(positions) {}

void StationMetrics::UnitEnded(std::size_t index, UnitResult result, double seconds) {
    std::lock_guard<std::mutex> g(m_lock);
    // An index beyond the positions is ignored rather than growing the table.
    if (index >= m_positions.size()) {
        return;
    }
    Position& p = m_positions[index];
    ++p.units[ResultIndex(result)];
    // A time that is not a number would poison _sum for good.
    if (!std::isfinite(seconds) || seconds < 0) {
        seconds = 0;
    }
    // Increments only the first bucket whose bound is at least the time. A time above every bound
    // lands in none and appears only in count, which Text writes as the +Inf bucket.
    for (std::size_t b = 0; b < kUnitSecondsBuckets.size(); ++b) {
        if (seconds <= kUnitSecondsBuckets[b]) {
            ++p.buckets[b];
            break;
        }
    }
    ++p.count;
    p.sum += seconds;
}

void StationMetrics::RecordFailed() {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_recordsFailed;
}

void StationMetrics::StateIs(std::size_t index, PositionState state) {
    std::lock_guard<std::mutex> g(m_lock);
    // Ignores a state beyond kStates, so every stored state has a label.
    if (index < m_positions.size() && static_cast<std::size_t>(state) < kStates.size()) {
        m_positions[index].state = static_cast<std::uint8_t>(state);
    }
}

std::string StationMetrics::Text() const {
    // Copies the state under the lock and formats outside it, so UnitEnded waits only for the
    // copy.
    std::vector<Position> positions;
    std::uint64_t recordsFailed = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        positions = m_positions;
        recordsFailed = m_recordsFailed;
    }
    const std::string station = "station=\"" + EscapeLabelValue(m_info.station) + "\"";
    std::vector<std::string> labels;  // station and position, for each position
    for (std::size_t i = 0; i < positions.size(); ++i) {
        labels.push_back(station + ",position=\"" + std::to_string(i + 1) + "\"");
    }
    std::string out;
    out.reserve(256 + positions.size() * 2048);

    Family(out, "download_units_total", "counter",
           "Units ended, by the result their record carries.");
    for (std::size_t i = 0; i < positions.size(); ++i) {
        for (std::size_t r = 0; r < kResults.size(); ++r) {
            out += "download_units_total{" + labels[i] + ",result=\"" + kResults[r] + "\"} " +
                   std::to_string(positions[i].units[r]) + "\n";
        }
    }

    Family(out, "download_unit_seconds", "histogram", "Units' times from start to end.");
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Position& p = positions[i];
        std::uint64_t cumulative = 0;
        // Buckets are kept per range and summed here into the cumulative counts the histogram
        // needs. With bounds 10 and 30, one 25 s unit writes 0 for le="10" and 1 for le="30".
        for (std::size_t b = 0; b < kUnitSecondsBuckets.size(); ++b) {
            cumulative += p.buckets[b];
            out += "download_unit_seconds_bucket{" + labels[i] + ",le=\"" +
                   Number(kUnitSecondsBuckets[b]) + "\"} " + std::to_string(cumulative) + "\n";
        }
        out += "download_unit_seconds_bucket{" + labels[i] + ",le=\"+Inf\"} " +
               std::to_string(p.count) + "\n";
        out += "download_unit_seconds_sum{" + labels[i] + "} " + Number(p.sum) + "\n";
        out += "download_unit_seconds_count{" + labels[i] + "} " + std::to_string(p.count) + "\n";
    }

    Family(out, "download_position_state", "gauge",
           "1 for the state each position is in now, 0 for the others.");
    for (std::size_t i = 0; i < positions.size(); ++i) {
        for (std::size_t s = 0; s < kStates.size(); ++s) {
            // Writes every state for every position, 1 on the current one and 0 on the rest, so
            // each series exists from the first scrape.
            out += "download_position_state{" + labels[i] + ",state=\"" + kStates[s] + "\"} " +
                   (positions[i].state == s ? "1" : "0") + "\n";
        }
    }

    Family(out, "download_station_info", "gauge",
           "The station's program version, machine type and image.");
    // An info-style gauge whose value is always 1; the data is in its labels.
    out += "download_station_info{" + station + ",version=\"" + EscapeLabelValue(m_info.version) +
           "\",type=\"" + std::to_string(m_info.type) + "\",image_sha256=\"" +
           EscapeLabelValue(m_info.imageSha256) + "\"} 1\n";

    Family(out, "download_records_failed_total", "counter",
           "Units whose record could not be written when they ended.");
    out += "download_records_failed_total{" + station + "} " + std::to_string(recordsFailed) + "\n";
    return out;
}
