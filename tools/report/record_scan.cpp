// Record files read in chunks, each line by simdjson or, where it cannot
// be read as it is, by the station's strict reader.
#include "tools/report/record_scan.h"

#include <simdjson.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#include "disk/disk_file.h"
#include "station/day_counts.h"
#include "station/json_object.h"

const std::size_t RecordScanner::kLinePadding = simdjson::SIMDJSON_PADDING;

namespace {

enum class Kind { String, Number, Other };

// The keys the report reads; every other key is Other.
enum class Key { Other, Time, Position, Result, Event, Image, Reason, Sha256, Station, Seconds };

// A key of up to eight bytes as a little-endian number, and the mask of
// its bytes.
constexpr std::uint64_t Pack(std::string_view word) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[i])) << (8 * i);
    }
    return v;
}
constexpr std::uint64_t MaskOf(std::size_t bytes) {
    return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
}
static_assert(std::endian::native == std::endian::little, "keys are compared as little-endian");

// A key as the fast path compares it: its bytes packed, and its length.
struct PackedKey {
    std::uint64_t bytes, mask;
    std::size_t size;
};
constexpr PackedKey PackKey(std::string_view word) {
    return {Pack(word), MaskOf(word.size()), word.size()};
}
constexpr PackedKey kTimeKey = PackKey("time"), kPositionKey = PackKey("position"),
                    kResultKey = PackKey("result"), kReasonKey = PackKey("reason"),
                    kEventKey = PackKey("event"), kImageKey = PackKey("image"),
                    kStationKey = PackKey("station"), kSha256Key = PackKey("sha256"),
                    kSecondsKey = PackKey("seconds");

// The key whose text starts at k and ends at the next quote (the fast
// path's: no escapes), told by its first byte and then compared whole,
// eight bytes at once against the constants above. It reads 9 bytes from
// k: within the line and its padding.
Key KeyAt(const char* k) {
    std::uint64_t head = 0;
    std::memcpy(&head, k, sizeof head);
    auto is = [head, k](const PackedKey& key) {
        return (head & key.mask) == key.bytes && k[key.size] == '"';
    };
    switch (k[0]) {
        case 't':
            return is(kTimeKey) ? Key::Time : Key::Other;
        case 'p':
            return is(kPositionKey) ? Key::Position : Key::Other;
        case 'r':
            return is(kResultKey) ? Key::Result : is(kReasonKey) ? Key::Reason : Key::Other;
        case 'e':
            return is(kEventKey) ? Key::Event : Key::Other;
        case 'i':
            return is(kImageKey) ? Key::Image : Key::Other;
        case 's':
            return is(kStationKey)   ? Key::Station
                   : is(kSha256Key)  ? Key::Sha256
                   : is(kSecondsKey) ? Key::Seconds
                                     : Key::Other;
        default:
            return Key::Other;
    }
}

// The same of an unescaped key, as the strict reader gives it.
Key KeyOf(std::string_view key) {
    static constexpr std::pair<std::string_view, Key> kKeys[] = {
        {"time", Key::Time},     {"position", Key::Position}, {"result", Key::Result},
        {"event", Key::Event},   {"image", Key::Image},       {"reason", Key::Reason},
        {"sha256", Key::Sha256}, {"station", Key::Station},   {"seconds", Key::Seconds},
    };
    for (const auto& [name, k] : kKeys) {
        if (key == name) {
            return k;
        }
    }
    return Key::Other;
}

// The fields the report reads of a line, from either reader. A counted
// field ("time", "position", "result") is counted each time it is given;
// the others keep their first value.
struct Collected {
    int timeCount = 0, positionCount = 0, resultCount = 0;
    Kind timeKind = Kind::Other, positionKind = Kind::Other, resultKind = Kind::Other;
    std::string_view time, position, result;
    std::optional<std::string_view> station, image, sha256, reason;
    std::optional<std::string_view> seconds;  // a number's literal
    bool event = false;

    void Take(Key key, Kind kind, std::string_view text) {
        switch (key) {
            case Key::Other:
                break;
            case Key::Time:
                ++timeCount;
                timeKind = kind;
                time = text;
                break;
            case Key::Position:
                ++positionCount;
                positionKind = kind;
                position = text;
                break;
            case Key::Result:
                ++resultCount;
                resultKind = kind;
                result = text;
                break;
            case Key::Event:
                event = true;
                break;
            case Key::Image:
                KeepString(image, kind, text);
                break;
            case Key::Reason:
                KeepString(reason, kind, text);
                break;
            case Key::Sha256:
                KeepString(sha256, kind, text);
                break;
            case Key::Station:
                KeepString(station, kind, text);
                break;
            case Key::Seconds:
                if (!seconds && kind == Kind::Number) {
                    seconds = text;
                }
                break;
        }
    }

  private:
    static void KeepString(std::optional<std::string_view>& slot, Kind kind,
                           std::string_view text) {
        if (!slot) {
            slot = kind == Kind::String ? text : std::string_view();
        }
    }
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number as JSON writes one, and nothing after it:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && IsDigit(t[i])) {
            ++i;
        }
        return i > from;
    };
    if (i < t.size() && t[i] == '-') {
        ++i;
    }
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == t.size();
}

std::string_view TrimBlanksAtEnd(std::string_view t) {
    while (!t.empty() &&
           (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) {
        t.remove_suffix(1);
    }
    return t;
}

enum class FastRead { Read, Unreadable, Slow };

// A number's literal (already checked to be one) as a double: the usual
// "41.532000" by its digits, anything else by from_chars.
std::optional<double> Seconds(std::string_view literal) {
    std::uint64_t whole = 0, fraction = 0, scale = 1;
    std::size_t i = 0;
    while (i < literal.size() && IsDigit(literal[i]) && i < 9) {
        whole = whole * 10 + static_cast<std::uint64_t>(literal[i++] - '0');
    }
    if (i < literal.size() && literal[i] == '.') {
        ++i;
        while (i < literal.size() && IsDigit(literal[i]) && scale < 1000000000) {
            fraction = fraction * 10 + static_cast<std::uint64_t>(literal[i++] - '0');
            scale *= 10;
        }
    }
    if (i == literal.size()) {
        return static_cast<double>(whole) +
               static_cast<double>(fraction) / static_cast<double>(scale);
    }
    double s = 0;
    const char* end = literal.data() + literal.size();
    const auto [stop, failure] = std::from_chars(literal.data(), end, s);
    if (failure != std::errc() || stop != end) {
        return std::nullopt;
    }
    return s;
}

}  // namespace

struct RecordScanner::Parser {
    simdjson::ondemand::parser json;
    std::vector<JsonField> fields;  // the strict reader's
    // The day of the last time read, by its text up to the 'T': the lines
    // of a file mostly share it.
    char lastDate[11] = {};
    std::chrono::sys_days lastDay{};
    bool haveDate = false;

    // ParseRecordTime, with its day taken from the last time when the
    // same: the rest is checked as it checks it.
    std::optional<std::chrono::sys_seconds> Time(std::string_view t) {
        using namespace std::chrono;
        if (haveDate && t.size() == 20 && std::memcmp(t.data(), lastDate, sizeof lastDate) == 0 &&
            t[13] == ':' && t[16] == ':' && t[19] == 'Z') {
            int v[3] = {};
            for (int part = 0; part < 3; ++part) {
                const char a = t[11 + 3 * part], b = t[12 + 3 * part];
                if (!IsDigit(a) || !IsDigit(b)) {
                    return std::nullopt;
                }
                v[part] = (a - '0') * 10 + (b - '0');
            }
            if (v[0] > 23 || v[1] > 59 || v[2] > 60) {
                return std::nullopt;
            }
            return lastDay + hours{v[0]} + minutes{v[1]} + seconds{v[2]};
        }
        const std::optional<sys_seconds> when = ParseRecordTime(t);
        if (when) {
            std::memcpy(lastDate, t.data(), sizeof lastDate);
            lastDay = floor<days>(*when);
            haveDate = true;
        }
        return when;
    }

    // The fast path: a line without a backslash, so that every string's
    // text is the bytes between its quotes. Anything out of the ordinary
    // is left to the strict reader (Slow), which decides as the station.
    FastRead ReadFast(std::string_view line, Collected& out) {
        using namespace simdjson;
        ondemand::document doc;
        const padded_string_view padded(line.data(), line.size(), line.size() + SIMDJSON_PADDING);
        if (json.iterate(padded).get(doc) != SUCCESS) {
            return FastRead::Slow;
        }
        ondemand::object object;
        if (doc.get_object().get(object) != SUCCESS) {
            return FastRead::Slow;
        }
        const char* const lineEnd = line.data() + line.size();
        for (auto item : object) {
            ondemand::field field;
            if (std::move(item).get(field) != SUCCESS) {
                return FastRead::Slow;
            }
            const char* key = field.key().raw();
            if (key < line.data() || key >= lineEnd) {
                return FastRead::Slow;
            }
            const Key name = KeyAt(key);
            ondemand::value value = field.value();
            // The value told by its first byte, as the strict reader tells it.
            const std::string_view token = TrimBlanksAtEnd(value.raw_json_token());
            if (token.empty()) {
                return FastRead::Slow;
            }
            switch (token.front()) {
                case '{':
                case '[':
                    return FastRead::Unreadable;  // not a flat object
                case '"':
                    if (token.size() < 2 || token.back() != '"') {
                        return FastRead::Slow;
                    }
                    out.Take(name, Kind::String, token.substr(1, token.size() - 2));
                    break;
                case 't':
                case 'f':
                case 'n':
                    if (token != "true" && token != "false" && token != "null") {
                        return FastRead::Slow;
                    }
                    out.Take(name, Kind::Other, token);
                    break;
                default:
                    if (!IsJsonNumber(token)) {
                        return FastRead::Slow;
                    }
                    out.Take(name, Kind::Number, token);
                    break;
            }
        }
        // Nothing after the object: past its end there is no place left.
        if (doc.current_location().error() != OUT_OF_BOUNDS) {
            return FastRead::Slow;
        }
        return FastRead::Read;
    }

    bool ReadStrict(std::string_view line, Collected& out) {
        fields.clear();
        if (!ReadFlatJsonObject(line, fields)) {
            return false;
        }
        for (const JsonField& f : fields) {
            const Kind kind = f.kind == JsonField::Kind::String   ? Kind::String
                              : f.kind == JsonField::Kind::Number ? Kind::Number
                                                                  : Kind::Other;
            out.Take(KeyOf(f.key), kind, f.text);
        }
        return true;
    }
};

RecordScanner::RecordScanner()
    : m_parser(std::make_unique<Parser>()),
      m_buffer(kMaxRecordLineBytes + 1 + kScanChunkBytes + kLinePadding) {}

RecordScanner::~RecordScanner() = default;

void RecordScanner::ScanLine(std::string_view line, const UnitSink& units,
                             const UnreadableSink& unreadable, std::uint64_t number,
                             ScanCounts& counts) {
    ++counts.lines;
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    auto refuse = [&] {
        ++counts.unreadable;
        unreadable(number);
    };
    if (line.size() > kMaxRecordLineBytes) {
        refuse();
        return;
    }
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
        return;
    }
    Collected c;
    const bool plain = std::memchr(line.data(), '\\', line.size()) == nullptr &&
                       static_cast<unsigned char>(line.front()) != 0xEF;
    const FastRead fast = plain ? m_parser->ReadFast(line, c) : FastRead::Slow;
    if (fast == FastRead::Unreadable) {
        refuse();
        return;
    }
    if (fast == FastRead::Slow) {
        ++counts.slowPath;
        c = Collected();
        if (!m_parser->ReadStrict(line, c)) {
            refuse();
            return;
        }
    }
    if (c.event) {
        ++counts.events;
        return;
    }
    if (c.timeCount > 1 || c.positionCount > 1 || c.resultCount > 1) {
        refuse();  // which of the two would be the record's?
        return;
    }
    std::optional<std::chrono::sys_seconds> when;
    if (c.timeCount == 1 && c.timeKind == Kind::String) {
        when = m_parser->Time(c.time);
    }
    // The position: a whole number without sign, fraction or exponent.
    int position = 0;
    bool positionRead = true;
    if (c.positionCount == 1) {
        positionRead = c.positionKind == Kind::Number;
        for (const char d : c.position) {
            if (!IsDigit(d)) {
                positionRead = false;
                break;
            }
            if (position <= kMaxPositions) {
                position = position * 10 + (d - '0');
            }
        }
    }
    if (!when || c.resultCount != 1 || c.resultKind != Kind::String || !positionRead) {
        refuse();
        return;
    }
    if (c.positionCount == 1 && (position < 1 || position > kMaxPositions)) {
        ++counts.outOfRange;
        return;
    }
    UnitRecord unit;
    unit.time = *when;
    unit.position = position;
    unit.result = c.result;
    unit.verdict = c.result == "done"          ? UnitVerdict::Passed
                   : c.result == "interrupted" ? UnitVerdict::Interrupted
                                               : UnitVerdict::Failed;
    unit.reason = c.reason.value_or(std::string_view());
    unit.station = c.station.value_or(std::string_view());
    unit.image = c.image.value_or(std::string_view());
    unit.sha256 = c.sha256.value_or(std::string_view());
    if (c.seconds) {
        unit.seconds = Seconds(*c.seconds);
    }
    ++counts.units;
    units(unit);
}

bool RecordScanner::ScanFile(const std::string& path, const UnitSink& units,
                             const UnreadableSink& unreadable, ScanCounts& counts,
                             std::string& error) {
    DiskFile file;
    DiskError failure;
    switch (file.OpenToRead(path, failure)) {
        case DiskFile::Opened::Yes:
            break;
        case DiskFile::Opened::Missing:
            error = "opening " + path + ": No such file or directory";
            return false;
        case DiskFile::Opened::Failed:
            error = failure.Message();
            return false;
    }
    char* const buffer = m_buffer.data();
    std::size_t held = 0;  // the start of a line, at the buffer's start
    bool tooLong = false;  // within a line too long to hold, until its end
    std::uint64_t number = 0;
    for (;;) {
        const long long n = file.Read(buffer + held, kScanChunkBytes, failure);
        if (n < 0) {
            error = failure.Message();
            return false;
        }
        if (n == 0) {
            break;
        }
        const std::size_t end = held + static_cast<std::size_t>(n);
        std::size_t start = 0;
        for (;;) {
            const void* newline = std::memchr(buffer + start, '\n', end - start);
            if (newline == nullptr) {
                break;
            }
            const std::size_t lineEnd =
                static_cast<std::size_t>(static_cast<const char*>(newline) - buffer);
            ++number;
            if (tooLong) {
                ++counts.lines;
                ++counts.unreadable;
                unreadable(number);
                tooLong = false;
            } else {
                ScanLine(std::string_view(buffer + start, lineEnd - start), units, unreadable,
                         number, counts);
            }
            start = lineEnd + 1;
        }
        const std::size_t rest = end - start;
        if (tooLong || rest > kMaxRecordLineBytes + 1) {
            tooLong = true;  // dropped as it comes
            held = 0;
        } else {
            std::memmove(buffer, buffer + start, rest);
            held = rest;
        }
    }
    // A last line without its newline.
    if (tooLong) {
        ++counts.lines;
        ++counts.unreadable;
        unreadable(++number);
    } else if (held > 0) {
        ScanLine(std::string_view(buffer, held), units, unreadable, ++number, counts);
    }
    return true;
}
