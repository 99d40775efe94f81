// Reading record files for the yield report: every unit's record, by the
// same rules as the station's day counts (station/day_counts.h), streamed
// in chunks so that a file of any size costs the same memory.
//
// Principles of operation
// -----------------------
// A file is read in chunks of kScanChunkBytes into one buffer with
// simdjson's padding behind it, and cut into lines there; a line that
// runs over the chunk's end is moved to the buffer's start and the next
// chunk read behind it. Each line is read with simdjson's On Demand parser
// (the fast path). A line that path cannot take as it is - one with a
// backslash (escapes), one simdjson refuses (text that is not UTF-8, for
// one) or one that starts with a byte-order mark - is read again with the
// station's own strict reader (station/json_object.h), so that what is a
// record and what is unreadable is decided as the station decides it:
//
//   blank line                      skipped, not counted
//   not one flat JSON object        unreadable
//   longer than kMaxRecordLineBytes unreadable (skipped without being held)
//   has an "event" field            an event: skipped, not unreadable
//   "time", "position" or "result"  unreadable
//     twice, missing (position may
//     be), or of the wrong kind
//   position 0 or above 64          counted as out of range, not a unit
//   otherwise                       a unit: passed ("done"), interrupted
//                                   (neither), or failed (any other)
//
// One thread; a RecordScanner may read any number of files in turn.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How much of a file is read at once: small enough that a chunk is still
// in the cache when its lines are parsed.
inline constexpr std::size_t kScanChunkBytes = 256 * 1024;

enum class UnitVerdict { Passed, Failed, Interrupted };

// One unit's record, as the report uses it. The texts point into the
// scanner's buffers: valid only during the call that hands it over.
struct UnitRecord {
    std::chrono::sys_seconds time;
    int position = 0;  // 1 to kMaxPositions, or 0 when the line has none (a unit alone)
    UnitVerdict verdict = UnitVerdict::Failed;
    std::string_view result;                  // as recorded: "done", "silent", ...
    std::string_view reason;                  // "" when missing or not a string
    std::string_view station, image, sha256;  // "" when missing or not strings
    std::optional<double> seconds;            // when a number
};

// What was made of a file's lines besides its units.
struct ScanCounts {
    std::uint64_t lines = 0;       // every line, blank or not
    std::uint64_t units = 0;       // handed to the sink
    std::uint64_t events = 0;      // lines with "event"
    std::uint64_t unreadable = 0;  // torn, too long, or not a record
    std::uint64_t outOfRange = 0;  // units at position 0 or above kMaxPositions: not counted
    std::uint64_t slowPath = 0;    // lines read by the strict reader
};

class RecordScanner {
  public:
    // Called for each unit in file order.
    using UnitSink = std::function<void(const UnitRecord&)>;
    // Called for each unreadable line, with its number from 1.
    using UnreadableSink = std::function<void(std::uint64_t line)>;

    RecordScanner();
    ~RecordScanner();
    RecordScanner(const RecordScanner&) = delete;
    RecordScanner& operator=(const RecordScanner&) = delete;

    // Reads the file at path to its end. False, with "opening PATH: REASON"
    // or "reading PATH: REASON", when it cannot be opened or read (a file
    // that is missing included); what was read before a failure has been
    // handed over and counted.
    bool ScanFile(const std::string& path, const UnitSink& units, const UnreadableSink& unreadable,
                  ScanCounts& counts, std::string& error);

    // One line without its line end (a CR before it is dropped here), as
    // ScanFile reads it; for the tests. line must have kLinePadding
    // readable bytes behind it (their values do not matter).
    void ScanLine(std::string_view line, const UnitSink& units, const UnreadableSink& unreadable,
                  std::uint64_t number, ScanCounts& counts);
    static const std::size_t kLinePadding;

  private:
    struct Parser;
    std::unique_ptr<Parser> m_parser;
    std::vector<char> m_buffer;  // a chunk, the held start of a line, and the padding
};
