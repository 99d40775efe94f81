// download-report: the yield of one or more stations, read from their
// record files, as a text summary and optionally CSV rows and an HTML page.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "disk/disk_file.h"
#include "tools/options/command_line.h"
#include "tools/options/info_options.h"
#include "tools/report/outliers.h"
#include "tools/report/record_scan.h"
#include "tools/report/report_output.h"
#include "tools/report/yield_tally.h"

namespace {

const char kUsage[] =
    "Usage: download-report [OPTIONS] RECORD-FILE...\n"
    "Reads the record files of any number of stations (as download-cli --record\n"
    "and download-station write them) and reports their yield: by day, by\n"
    "station, by position and by image; a Pareto of the failure reasons; units\n"
    "per hour of day; the unit time of each position (median and 95th\n"
    "percentile); and the positions whose failures are out of line with the\n"
    "rest of their station (a one-sided binomial test, Bonferroni-corrected,\n"
    "alpha 0.01). A unit counts as the station counts it: passed when done,\n"
    "failed for any other result but interrupted, which is neither.\n"
    "\n"
    "The summary goes to standard output. Unreadable lines are named on standard\n"
    "error (FILE:LINE, the first ten) and counted; they never stop the report.\n"
    "\n"
    "Options:\n"
    "  --html FILE        also write the report as one self-contained HTML page\n"
    "  --csv FILE         also write one CSV row per day, station and position:\n"
    "                     day,station,position,passed,failed,interrupted,yield,\n"
    "                     median_s,p95_s (position 0: units without a position)\n"
    "  --utc-offset MIN   the stations' clock minus UTC, in minutes, for days and\n"
    "                     hours (default 0: UTC)\n"
    "  --min-units N      test positions with at least N units (default 30)\n"
    "  --jobs N           read up to N files at once, on threads of their own\n"
    "                     (default: the processors, at most 4)\n"
    "  --help             print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "Exit status: 0 when every file was read and every output written; 1 when a\n"
    "file could not be opened or read (the others are still reported) or an\n"
    "output could not be written; 2 for a bad command line.\n";

// Unreadable lines named one by one, up to this many.
constexpr std::size_t kNamedUnreadable = 10;

// On failure it prints the disk error's message and returns false, so the caller can carry on with
// the other outputs.
bool WriteWhole(const std::string& path, const std::string& contents) {
    DiskError error;
    if (!ReplaceFileWhole(path, contents, error)) {
        std::fprintf(stderr, "download-report: %s\n", error.Message().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version are answered before any other option is parsed, and the program exits
    // with 0.
    if (AnswerInfoOptions(argc, argv, "download-report", kUsage)) {
        return 0;
    }
    std::string html, csv;
    int offset = 0;
    // hardware_concurrency may report 0, and the clamp turns that into 1. On 16 processors it
    // gives 4.
    int jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    OutlierRules rules;
    std::vector<std::string> files;
    CommandLineTable table;
    table.options = {
        TextOption("--html", "a file name", &html),
        TextOption("--csv", "a file name", &csv),
        IntegerOption("--utc-offset", "a number of minutes", -24 * 60, 24 * 60,
                      "minutes from -1440 to 1440", &offset),
        IntegerOption("--jobs", "a number of threads", 1, 64, "a number of threads from 1 to 64",
                      &jobs),
        IntegerOption("--min-units", "a number of units", 1, 1000000000, "a number of units from 1",
                      &rules.minUnits),
    };
    // Each argument that is not an option is kept as a record file, in command-line order.
    table.arguments = [&files](const std::string& file) {
        files.push_back(file);
        return std::string();
    };
    const std::string refused = ParseCommandLine(argc, argv, table);
    if (!refused.empty()) {
        return RefuseCommandLine("download-report", refused, kUsage);
    }
    if (files.empty()) {
        return RefuseCommandLine("download-report", "no record file given", kUsage);
    }

    // The files are shared out among the threads, each with its own
    // scanner and tally; the tallies are merged once all have ended.
    struct FileRead {
        bool read = true;
        std::string error;
        std::vector<std::uint64_t> unreadable;  // the first kNamedUnreadable
        ScanCounts counts;
    };
    // There is one FileRead per file, at the file's own index, so results come out in command-line
    // order whichever thread read each file.
    std::vector<FileRead> reads(files.size());
    // There are never more threads than files. For example, 2 files with --jobs 4 give 2 threads.
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(jobs), files.size());
    // Each thread adds only to its own tally, so the tallies need no lock. Each starts with the
    // same UTC offset.
    std::vector<YieldTally> tallies(threads, YieldTally(offset));
    std::atomic<std::size_t> next{0};
    auto work = [&](YieldTally& tally) {
        RecordScanner scanner;
        // The atomic counter gives each file index to exactly one thread, so reads[i] is written
        // by one thread only. A thread stops once the index passes the last file.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            FileRead& r = reads[i];
            r.read = scanner.ScanFile(
                files[i], [&tally](const UnitRecord& unit) { tally.Add(unit); },
                [&r](std::uint64_t line) {
                    // The list is capped per file here and capped again across all files when
                    // printed.
                    if (r.unreadable.size() < kNamedUnreadable) {
                        r.unreadable.push_back(line);
                    }
                },
                r.counts, r.error);
        }
    };
    {
        std::vector<std::thread> workers;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                // Worker t takes tallies[t], and tallies[0] is left for the calling thread.
                workers.emplace_back(work, std::ref(tallies[t]));
            } catch (const std::system_error&) {
                // If a thread cannot be started, no file is lost: the threads already running, the
                // calling one among them, keep taking indices from next.
                break;  // no more threads: those there share every file still
            }
        }
        // The calling thread works too, which is why only threads - 1 workers are started.
        work(tallies[0]);
        // Every worker must end before the tallies and reads are looked at.
        for (std::thread& w : workers) {
            w.join();
        }
    }
    YieldTally& tally = tallies[0];
    // All tallies are merged into tallies[0]. A tally whose thread never started was never added
    // to.
    for (std::size_t t = 1; t < threads; ++t) {
        tally.Merge(tallies[t]);
    }

    bool allRead = true;
    ScanCounts counts;
    std::size_t named = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileRead& r = reads[i];
        for (const std::uint64_t line : r.unreadable) {
            // The count runs over all files, so the ten lines named are the first ten in file
            // order, not ten per file.
            if (named++ < kNamedUnreadable) {
                std::fprintf(stderr, "download-report: %s:%llu: unreadable line, skipped\n",
                             files[i].c_str(), static_cast<unsigned long long>(line));
            }
        }
        // A file that failed still adds the counts it reached, and its units are already in the
        // tally, but the exit status becomes 1.
        if (!r.read) {
            std::fprintf(stderr, "download-report: %s\n", r.error.c_str());
            allRead = false;
        }
        counts.lines += r.counts.lines;
        counts.units += r.counts.units;
        counts.events += r.counts.events;
        counts.unreadable += r.counts.unreadable;
        counts.outOfRange += r.counts.outOfRange;
        counts.slowPath += r.counts.slowPath;
    }
    if (counts.unreadable > 0) {
        std::fprintf(stderr, "download-report: %llu unreadable lines in all%s\n",
                     static_cast<unsigned long long>(counts.unreadable),
                     counts.unreadable > kNamedUnreadable ? " (the first ten named)" : "");
    }

    // Nothing read: no report of nothing, no empty files beside the errors.
    if (std::none_of(reads.begin(), reads.end(), [](const FileRead& r) { return r.read; })) {
        // Exit status 1, with no summary and no CSV or HTML file written.
        std::fprintf(stderr, "download-report: no record file could be read: nothing reported\n");
        return 1;
    }

    // The outlier test runs on the merged per-position totals.
    ReportData data{tally,  rules, FindOutlyingPositions(tally.ByPosition(), rules),
                    counts, files, offset};
    const std::string text = TextReport(data);
    std::fwrite(text.data(), 1, text.size(), stdout);
    bool written = true;
    if (!csv.empty()) {
        // Using &= means a CSV failure does not stop the HTML page from being written.
        written &= WriteWhole(csv, CsvReport(tally));
    }
    if (!html.empty()) {
        written &= WriteWhole(html, HtmlReport(data));
    }
    // Write errors on buffered standard output may only show at the flush.
    if (std::fflush(stdout) != 0) {
        written = false;
    }
    // Status 0 needs every file read and every output written.
    return allRead && written ? 0 : 1;
}
