// Reading and writing the station file (its format: station_file.h).
#include "station/station_file.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "disk/disk_file.h"
#include "serial/port_names.h"
#include "station/metrics.h"
#include "station/password.h"
#include "station/setting_values.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Cuts only spaces and tabs from both ends; other blanks and the line ending are left alone.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view s) {
    // Walks one encoded character per pass: the lead byte fixes how many continuation bytes follow
    // and the allowed range of the first of them. Lead bytes 0x80 to 0xC1 and above 0xF4 fall to
    // the final else and fail.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // The narrowed second-byte ranges shut out the forms the comment above names: after
            // 0xE0 a byte below 0xA0 would be overlong, after 0xED one above 0x9F would be a
            // surrogate.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            // Likewise after 0xF0 a second byte below 0x90 is overlong, and after 0xF4 one above
            // 0x8F would pass U+10FFFF.
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // Fewer than more + 1 bytes are left, so the character is cut short: "\xE2\x82" at the end
        // leaves 2 bytes where 3 are needed.
        if (s.size() - i <= more) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            // Only the first continuation byte uses the narrowed range; the rest take any byte
            // from 0x80 to 0xBF.
            if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

bool HasControl(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Tab is the only byte below 0x20 let through; bytes from 0x80 up are not flagged, since
        // IsUtf8 judges them.
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            return true;
        }
    }
    return false;
}

bool ParseTimeout(std::string_view text, double& seconds) {
    double x = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading blank or '+', and stop must reach the end, so "5s" or "+5" fail.
    const auto [stop, failure] = std::from_chars(text.data(), end, x);
    // Written as !(x >= min) so that a NaN, which fails every comparison, is refused as well.
    if (failure != std::errc() || stop != end || !std::isfinite(x) || !(x >= kMinTimeoutSeconds) ||
        x > kMaxTimeoutSeconds) {
        return false;
    }
    seconds = x;
    return true;
}

bool ParseSha256(std::string_view text, std::string& hex) {
    // Exactly 64 characters, each a hex digit; hex is left untouched unless all of them pass.
    if (text.size() != 64) {
        return false;
    }
    std::string lower;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            lower += c;
        } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            // OR-ing 0x20 turns 'A' to 'F' into 'a' to 'f', so the stored digest is always lower
            // case.
            lower += static_cast<char>(c | 0x20);
        } else {
            return false;
        }
    }
    hex = std::move(lower);
    return true;
}

std::string FormatNumber(double x) {
    char text[64];
    // to_chars with no format gives the shortest text that reads back to the same double, so a
    // timeout written by FormatStationFile parses to an equal value.
    const auto [end, failure] = std::to_chars(text, text + sizeof text, x);
    return failure == std::errc() ? std::string(text, end) : std::string("0");
}

// What the parser knows of the keys given so far.
struct Seen {
    // Zero means not given yet; line numbers start at 1, so any other value is the line the key
    // was first given on.
    int type = 0, image = 0, sha256 = 0, record = 0, timeout = 0, limit = 0, password = 0;
    int serialFirst = 0, serialLast = 0, serialStep = 0, serialOffset = 0, serialFormat = 0;
    int requireScan = 0, metrics = 0;  // the lines each key was given on
    std::vector<int> ports;            // each port's line
};

// One "key = value" line (number n) into s; an error text, or empty.
std::string TakeSetting(std::string_view key, std::string_view value, int n, Seen& seen,
                        StationSettings& s) {
    const std::string where = "line " + std::to_string(n) + ": ";
    // port is absent from this table, so it alone may appear on many lines, one position each.
    int* line = key == "type"            ? &seen.type
                : key == "image"         ? &seen.image
                : key == "sha256"        ? &seen.sha256
                : key == "record"        ? &seen.record
                : key == "timeout"       ? &seen.timeout
                : key == "limit"         ? &seen.limit
                : key == "serial_first"  ? &seen.serialFirst
                : key == "serial_last"   ? &seen.serialLast
                : key == "serial_step"   ? &seen.serialStep
                : key == "serial_offset" ? &seen.serialOffset
                : key == "serial_format" ? &seen.serialFormat
                : key == "require_scan"  ? &seen.requireScan
                : key == "password"      ? &seen.password
                : key == "metrics"       ? &seen.metrics
                                         : nullptr;
    if (line == nullptr && key != "port") {
        return where + "unknown key \"" + std::string(key) + "\"";
    }
    // A second line with the same key fails, naming the first line; the line is recorded before
    // the value is checked.
    if (line != nullptr && *line != 0) {
        return where + std::string(key) + " is given twice (first on line " +
               std::to_string(*line) + ")";
    }
    if (line != nullptr) {
        *line = n;
    }
    if (key == "type") {
        if (value.size() != 1 || value[0] < '0' || value[0] > '2') {
            return where + "type takes 0, 1 or 2";
        }
        s.type = value[0] - '0';
    } else if (key == "sha256") {
        if (!ParseSha256(value, s.sha256)) {
            return where + "sha256 takes 64 hex digits";
        }
    } else if (key == "timeout") {
        if (!ParseTimeout(value, s.timeoutSeconds)) {
            return where + "timeout takes " + kTimeoutRangeWords;
        }
    } else if (key == "limit") {
        if (!ParseUnitLimit(value, s.limit)) {
            return where + "limit takes " + kLimitRangeWords;
        }
    } else if (key == "serial_first" || key == "serial_last" || key == "serial_step") {
        // serial_first and serial_last accept 0; only serial_step must be at least 1.
        std::uint64_t n = 0;
        if (!ParseWholeNumber(value, 10, n) || (key == "serial_step" && n == 0)) {
            return where + std::string(key) +
                   (key == "serial_step" ? " takes a whole number from 1"
                                         : " takes a whole number");
        }
        (key == "serial_first"  ? s.serial.first
         : key == "serial_last" ? s.serial.last
                                : s.serial.step) = n;
        // Any one serial key turns serial numbers on; ParseStationFile then demands first, last,
        // offset and format together.
        s.serial.enabled = true;
    } else if (key == "serial_offset") {
        if (!ParseByteOffset(value, s.serial.offset)) {
            return where + "serial_offset takes a byte offset (decimal, or hex after 0x)";
        }
        s.serial.enabled = true;
    } else if (key == "require_scan") {
        if (value != "yes" && value != "no") {
            return where + "require_scan takes yes or no";
        }
        s.requireScan = value == "yes";
    } else if (key == "serial_format") {
        if (!ParseSerialFormat(std::string(value), s.serial)) {
            return where +
                   "serial_format takes dec:W or hex:W (W from 1 to 20), u16le, u16be, "
                   "u32le or u32be";
        }
        s.serial.enabled = true;
    } else if (key == "password") {
        PasswordHash hash;
        std::string why;
        if (!ParsePasswordHash(value, hash, why)) {
            return where + "password " + why;
        }
        // Kept in the form FormatPasswordHash gives, not as typed; WriteStationFile takes it from
        // the read-back settings for that reason.
        s.password = FormatPasswordHash(hash);
    } else if (key == "metrics") {
        MetricsAddress address;
        std::string why;
        if (!ParseMetricsAddress(std::string(value), address, why)) {
            return where + "metrics: " + why;
        }
        // The text as given is kept; the parsed address serves only to check it.
        s.metrics = value;
    } else if (value.empty()) {
        return where + std::string(key) + " takes a name, not nothing";
    } else if (key == "image") {
        s.image = value;
    } else if (key == "record") {
        s.record = value;
    } else {
        // One port however it is spelt: COM3, com3 and \\.\COM3 on Windows.
        const std::string port = PortNameKey(std::string(value));
        // s.ports and seen.ports grow together, so index p gives both the position number p + 1
        // and the line it came from.
        for (std::size_t p = 0; p < s.ports.size(); ++p) {
            if (PortNameKey(s.ports[p]) == port) {
                return where + "port " + std::string(value) + " is already position " +
                       std::to_string(p + 1) + ", as " + s.ports[p] + " on line " +
                       std::to_string(seen.ports[p]);
            }
        }
        s.ports.emplace_back(value);
        seen.ports.push_back(n);
    }
    return {};
}

}  // namespace

bool ParseStationFile(const std::string& text, StationSettings& settings, std::string& error) {
    std::string_view rest = text;
    if (rest.starts_with(kBom)) {
        rest.remove_prefix(kBom.size());
    }
    StationSettings s;
    Seen seen;
    for (int n = 1; !rest.empty(); ++n) {
        const std::size_t end = rest.find('\n');
        std::string_view raw = rest.substr(0, end);
        // A last line with no newline is still read; a final newline leaves rest empty, so no
        // extra empty line is counted.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // Only one trailing carriage return is dropped, so lines ended with CR LF read like LF
        // lines.
        if (raw.ends_with('\r')) {
            raw.remove_suffix(1);
        }
        const std::string where = "line " + std::to_string(n) + ": ";
        // Encoding and control checks run on the raw line, so a comment line with bad bytes fails
        // too.
        if (!IsUtf8(raw)) {
            error = where + "not UTF-8 text";
            return false;
        }
        if (HasControl(raw)) {
            error = where + "a control character";
            return false;
        }
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The first '=' splits key from value, so a value may itself hold '='.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = where + "not \"key = value\" (no \"=\")";
            return false;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) {
            error = where + "no key before \"=\"";
            return false;
        }
        error = TakeSetting(key, Trim(line.substr(equals + 1)), n, seen, s);
        if (!error.empty()) {
            return false;
        }
    }
    // Whole-file rules are checked in this order and only the first failure is reported; settings
    // is assigned only when all pass.
    if (seen.type == 0) {
        error = "no type given";
    } else if (seen.image == 0) {
        error = "no image given";
    } else if (s.ports.empty()) {
        error = "no port given";
    } else if (s.ports.size() > static_cast<std::size_t>(kMaxPositions)) {
        error = std::to_string(s.ports.size()) + " ports: a station has at most " +
                std::to_string(kMaxPositions);
    } else if (s.serial.enabled && (seen.serialFirst == 0 || seen.serialLast == 0 ||
                                    seen.serialOffset == 0 || seen.serialFormat == 0)) {
        error = "serial numbers need serial_first, serial_last, serial_offset and serial_format";
    } else if (s.serial.enabled && !CheckSerialPlan(s.serial, error)) {
        // A plan that CheckSerialPlan rejects is reported against the serial_last line.
        error = "line " + std::to_string(seen.serialLast) + ": " + error;
    } else if (s.serial.enabled && s.record.empty()) {
        error = "serial numbers need a record file, beside which the next number is kept";
    } else if (s.limit > 0 && s.record.empty()) {
        error = "line " + std::to_string(seen.limit) +
                ": limit needs a record file, which keeps the count across restarts";
    } else {
        settings = std::move(s);
        return true;
    }
    return false;
}

std::string FormatStationFile(const StationSettings& s) {
    std::string text =
        "# Station file of the download tool: the image a production station\n"
        "# programs and the port of each fixture position, position 1 first.\n"
        "# One \"key = value\" a line; lines starting with \"#\" are comments.\n";
    // type, image and timeout are always written; the optional keys appear only when set, so an
    // empty record or a zero limit leaves no line.
    text += "type = " + std::to_string(s.type) + "\n";
    text += "image = " + s.image + "\n";
    if (!s.sha256.empty()) {
        // Lower-cased here so the text parses back to the same digest whatever case the settings
        // held.
        std::string lower = s.sha256;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'F') {
                c = static_cast<char>(c | 0x20);
            }
        }
        text += "sha256 = " + lower + "\n";
    }
    if (!s.record.empty()) {
        text += "record = " + s.record + "\n";
    }
    for (const std::string& port : s.ports) {
        text += "port = " + port + "\n";
    }
    text += "timeout = " + FormatNumber(s.timeoutSeconds) + "\n";
    if (s.limit > 0) {
        text += "limit = " + std::to_string(s.limit) + "\n";
    }
    if (s.requireScan) {
        text += "require_scan = yes\n";
    }
    if (s.serial.enabled) {
        text += "serial_first = " + std::to_string(s.serial.first) + "\n";
        text += "serial_last = " + std::to_string(s.serial.last) + "\n";
        text += "serial_step = " + std::to_string(s.serial.step) + "\n";
        text += "serial_offset = " + std::to_string(s.serial.offset) + "\n";
        text += "serial_format = " + SerialFormatName(s.serial) + "\n";
    }
    if (!s.metrics.empty()) {
        text += "metrics = " + s.metrics + "\n";
    }
    if (!s.password.empty()) {
        text += "password = " + s.password + "\n";
    }
    return text;
}

bool ReadStationFileAsWritten(const std::string& path, StationSettings& settings,
                              std::string& error) {
    DiskFile file;
    DiskError failure;
    if (file.OpenToRead(path, failure) != DiskFile::Opened::Yes) {
        error = failure.Message();
        return false;
    }
    // One byte past the limit tells a file that is too large, without
    // reading the rest of it.
    std::string text(kMaxStationFileBytes + 1, '\0');
    std::size_t got = 0;
    // Reads until the buffer is full or Read returns 0 at the end of the file; a negative count is
    // a read error.
    while (got < text.size()) {
        const long long n = file.Read(text.data() + got, text.size() - got, failure);
        if (n < 0) {
            error = failure.Message();
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxStationFileBytes) {
        error = "reading " + path + ": larger than " + std::to_string(kMaxStationFileBytes / 1024) +
                " KiB, not a station file";
        return false;
    }
    text.resize(got);
    StationSettings read;
    // Parsed into a local copy, so settings is left as it was on any failure.
    if (!ParseStationFile(text, read, error)) {
        error = path + ": " + error;
        return false;
    }
    settings = read;
    return true;
}

bool ReadStationFile(const std::string& path, StationSettings& settings, std::string& error) {
    StationSettings read;
    if (!ReadStationFileAsWritten(path, read, error)) {
        return false;
    }
    // A file named without its folder is the station file's neighbour,
    // wherever the station was started from.
    const std::string folder = FolderOf(path);
    // image and record are resolved against the station file's folder; an empty record stays
    // empty, since PathFrom returns it as is.
    read.image = PathFrom(folder, read.image);
    read.record = PathFrom(folder, read.record);
    settings = read;
    return true;
}

std::string PathFrom(const std::string& folder, const std::string& path) {
    namespace fs = std::filesystem;
    // The bytes are taken as UTF-8 and carried over one for one, and back the same way at the end.
    const fs::path named(std::u8string(path.begin(), path.end()));
    // A path with a root name but no root, such as "C:img.bin" on Windows, is also returned
    // untouched rather than joined.
    if (path.empty() || named.is_absolute() || named.has_root_name()) {
        return path;
    }
    std::error_code failed;
    // A relative folder is made absolute from the current directory; if that fails the path comes
    // back unchanged.
    const fs::path base =
        fs::absolute(fs::path(std::u8string(folder.begin(), folder.end())), failed);
    if (failed) {
        return path;
    }
    // lexically_normal folds "." and ".." by text alone: folder "/st" and "../img.bin" give
    // "/img.bin".
    const std::u8string joined = (base / named).lexically_normal().u8string();
    return std::string(joined.begin(), joined.end());
}

std::string FolderOf(const std::string& path) {
    namespace fs = std::filesystem;
    const std::u8string folder =
        fs::path(std::u8string(path.begin(), path.end())).parent_path().u8string();
    // A bare file name has an empty parent, so "station.txt" gives ".", which PathFrom then makes
    // absolute.
    return folder.empty() ? "." : std::string(folder.begin(), folder.end());
}

bool WriteStationFile(const std::string& path, const StationSettings& settings,
                      std::string& error) {
    // A line break inside a value would split it across lines of the file, so such values are
    // refused before anything is written.
    bool control =
        HasControl(settings.image) || HasControl(settings.record) || HasControl(settings.password);
    for (const std::string& port : settings.ports) {
        control = control || HasControl(port);
    }
    if (control) {
        error = "writing " + path + ": a value holds a line break or another control character";
        return false;
    }
    const std::string text = FormatStationFile(settings);
    StationSettings back;
    // The text is parsed back before it is written, so the file on disk is one ParseStationFile
    // accepts; a missing image or a repeated port fails here.
    if (!ParseStationFile(text, back, error)) {
        error = "writing " + path + ": " + error;
        return false;
    }
    StationSettings expected = settings;
    // sha256 and password may be recast in the text, so they are taken from the read-back copy
    // before comparing.
    expected.sha256 = back.sha256;      // written in lower case
    expected.password = back.password;  // likewise
    // Any other difference means the text cannot carry a value back: " img.bin" would read back as
    // "img.bin".
    if (!(back == expected)) {
        error = "writing " + path +
                ": a value begins or ends with a blank, which the file "
                "cannot keep";
        return false;
    }
    DiskError failure;
    // The file is written only after both checks, with the same text that was parsed back.
    if (!ReplaceFileWhole(path, text, failure)) {
        error = failure.Message();
        return false;
    }
    return true;
}
