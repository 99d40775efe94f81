// Reading the values the station file and download-cli share; see
// setting_values.h.
#include "station/setting_values.h"

#include <charconv>

#include "station/station_file.h"

// The sign check comes before from_chars, which reads into a local. So n keeps its old value on
// every failure. The whole text must be digits: "12" gives 12, while "12x", " 12" and "" are
// refused, as is anything past 64 bits.
bool ParseWholeNumber(std::string_view text, int base, std::uint64_t& n) {
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return false;
    }
    std::uint64_t read = 0;
    const auto [stop, failure] =
        std::from_chars(text.data(), text.data() + text.size(), read, base);
    if (failure != std::errc() || stop != text.data() + text.size()) {
        return false;
    }
    n = read;
    return true;
}

bool ParseByteOffset(std::string_view text, std::uint32_t& offset) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    std::uint64_t n = 0;
    // After "0x" the rest is read in base 16, so "0x1F" gives 31 and a bare "0x" leaves an empty
    // text, which is refused. Values above 0xFFFFFFFF are refused here rather than cut down.
    if (!ParseWholeNumber(hex ? text.substr(2) : text, hex ? 16 : 10, n) || n > 0xFFFFFFFF) {
        return false;
    }
    offset = static_cast<std::uint32_t>(n);
    return true;
}

bool ParseUnitLimit(std::string_view text, int& limit) {
    // At most nine digits keeps n*10 inside an int (999999999 is the largest). Leading zeros are
    // taken, so "007" is 7.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kMaxLimit) {
        return false;
    }
    limit = n;
    return true;
}
