// The values of a station's settings that the station file and
// download-cli's options both take, read by the same rules in both: a
// whole number, a byte offset and the limit of units.
#pragma once

#include <cstdint>
#include <string_view>

// A whole number in base 10 or 16, digits only (no sign, no blank), that
// fits 64 bits.
bool ParseWholeNumber(std::string_view text, int base, std::uint64_t& n);
// A byte offset in an image: decimal, or hex after 0x (or 0X); at most
// 0xFFFFFFFF.
bool ParseByteOffset(std::string_view text, std::uint32_t& offset);
// A limit of units, digits only, from 1 to kMaxLimit (station_file.h).
bool ParseUnitLimit(std::string_view text, int& limit);
