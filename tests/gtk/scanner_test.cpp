// A barcode scanner at the station window, scripted: download-station as
// an operator starts it, on an X display of the test's own (Xvfb), against
// two target-sim machines on pseudo-terminals, and xdotool typing into its
// scan field as a scanner types: a line at a time, each ended by Enter, a
// few milliseconds a key. The display is the test's own so that no other
// test's window can take the keyboard's focus while it types.
#include "tests/gtk/gtk_support.h"  // first: see there

#include <fcntl.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "image/stored_image.h"
#include "tests/test_records.h"

namespace {

using namespace std::chrono_literals;

// Starts argv[0], found in PATH, with DISPLAY set to `display`.
bool StartOn(ChildProcess& child, const std::string& display, const std::vector<std::string>& argv,
             ChildProcess::Options options = {}) {
    const char* ours = std::getenv("DISPLAY");
    const std::string kept = ours != nullptr ? ours : "";
    setenv("DISPLAY", display.c_str(), 1);
    options.searchPath = true;
    const bool started = child.Start(argv, options);
    if (ours != nullptr) {
        setenv("DISPLAY", kept.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    return started;
}

// Runs xdotool on `display` to its end, within `limit`; its standard
// output, or nothing when it failed or was killed at the limit.
std::optional<std::string> Xdotool(const std::string& display, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit = 20s) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess xdotool;
    ChildProcess::Options options;
    options.err = ChildProcess::Stream::Piped();
    if (!StartOn(xdotool, display, argv, options)) {
        ADD_FAILURE() << "cannot start xdotool (scripts/install-deps.sh installs it)";
        return std::nullopt;
    }
    const ChildProcess::Exit exit = xdotool.Finish(limit);
    if (exit.killed || exit.status != 0) {
        ADD_FAILURE() << "xdotool " << args[0] << (exit.killed ? ": killed at the limit" : "")
                      << ", status " << exit.status << ": " << xdotool.Err();
        return std::nullopt;
    }
    return xdotool.Out();
}

// An X server of the test's own, on the first free display.
class OwnDisplay {
  public:
    bool Start() {
        ChildProcess::Options options;
        options.searchPath = true;
        options.err = ChildProcess::Stream::File("/dev/null", O_WRONLY);
        // -displayfd 1: it finds a free display and says its number on
        // standard output once it takes connections.
        if (!m_xvfb.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1366x768x24", "-nolisten",
                           "tcp", "-noreset"},
                          options)) {
            return false;
        }
        const std::string number = m_xvfb.ReadLine(20000);
        if (number.empty()) {
            return false;
        }
        m_name = ":" + number;
        return true;
    }
    const std::string& Name() const { return m_name; }

  private:
    ChildProcess m_xvfb;  // ended with the test
    std::string m_name;
};

// A picture of the window `id` on `display`, as PNG, at `path`.
bool SavePicture(const std::string& display, const std::string& id, const std::string& path) {
    const std::optional<std::string> geometry =
        Xdotool(display, {"getwindowgeometry", "--shell", id});
    if (!geometry) {
        return false;
    }
    std::map<std::string, int> at;
    std::istringstream lines(*geometry);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && line.substr(0, equals) != "WINDOW") {
            at[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        }
    }
    GdkDisplay* other = gdk_display_open(display.c_str());
    if (other == nullptr) {
        return false;
    }
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(other));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, at["X"], at["Y"], at["WIDTH"], at["HEIGHT"]);
    const bool saved =
        shot != nullptr && gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    if (shot != nullptr) {
        g_object_unref(shot);
    }
    gdk_display_close(other);
    return saved;
}

}  // namespace

// Each position waits for its unit's ID (require_scan = yes); the scanner
// gives position 1's label and an ID, then position 2's and another. Each
// position programs exactly the unit scanned for it, its record carries
// that ID, and the next unit there waits for a scan of its own.
//
// With DT_SCREENSHOT_SCAN set, a picture of the window with both IDs bound
// is saved there (docs/station-scan.png).
TEST(StationScannerGtkTest, ScannedIdsGoToTheirPositionsUnits) {
    // A short name, as the window shows the paths in it.
    const std::filesystem::path folder = UniqueTempPath("scan");
    std::filesystem::create_directories(folder);
    struct Removed {
        std::filesystem::path path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{folder};
    constexpr MachineType kType = 1;
    const std::string image = (folder / ("fw" + StoredFileSuffix(kType))).string();
    WriteBytes(image, StoredImage(kType, Pattern(4000, 11)));
    std::vector<TargetSim> sims(2);
    std::vector<std::string> ports;
    for (TargetSim& sim : sims) {
        ports.push_back(sim.Start(kType, {"--stored", "--turnaround", "5"}, image));
        ASSERT_FALSE(ports.back().empty());
    }
    const std::string record = (folder / "units.jsonl").string();
    const std::string stationFile = (folder / "scan.station").string();
    std::ofstream(stationFile) << "type = 1\nimage = " << image << "\nrecord = " << record
                               << "\nrequire_scan = yes\nport = " << ports[0]
                               << "\nport = " << ports[1] << "\n";

    OwnDisplay display;
    ASSERT_TRUE(display.Start()) << "cannot start Xvfb";
    ChildProcess station;
    ChildProcess::Options options;
    options.err = ChildProcess::Stream::Piped();
    options.defaultSignals = true;
    ASSERT_TRUE(StartOn(station, display.Name(), {DT_DOWNLOAD_STATION_PATH, "--start", stationFile},
                        options));

    // The window, once it is mapped; the keyboard's focus on it, where its
    // scan field holds the focus within.
    const std::optional<std::string> found =
        Xdotool(display.Name(),
                {"search", "--sync", "--onlyvisible", "--name", "^Download Station - scan"});
    ASSERT_TRUE(found.has_value());
    const std::string window = found->substr(0, found->find('\n'));
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Xdotool(display.Name(), {"windowfocus", "--sync", window}).has_value());
    // Nothing is programmed before its scan.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(ReadRecords(record).empty());

    // A scanner's line: its characters, then Enter (the Return key).
    for (const char* line : {"POSITION 1", "UNIT-A1", "P2", "UNIT-B2"}) {
        ASSERT_TRUE(Xdotool(display.Name(), {"type", "--delay", "15", line}).has_value());
        ASSERT_TRUE(Xdotool(display.Name(), {"key", "Return"}).has_value());
    }

    std::map<std::string, std::string> idOf, resultOf;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        idOf.clear();
        resultOf.clear();
        for (const auto& r : ReadRecords(record)) {
            idOf[r.at("position")] = r.count("unit_id") ? r.at("unit_id") : "(none)";
            resultOf[r.at("position")] = r.at("result");
        }
        if (idOf.size() == 2) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(idOf, (std::map<std::string, std::string>{{"1", "UNIT-A1"}, {"2", "UNIT-B2"}}));
    EXPECT_EQ(resultOf, (std::map<std::string, std::string>{{"1", "done"}, {"2", "done"}}));

    if (const char* keep = std::getenv("DT_SCREENSHOT_SCAN")) {
        std::this_thread::sleep_for(500ms);  // the panels drawn as they stand
        EXPECT_TRUE(SavePicture(display.Name(), window, keep)) << keep;
    }
    // Each position's next unit waits for its own scan: no third record.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ReadRecords(record).size(), 2u);

    station.Signal(SIGTERM);
    const ChildProcess::Exit exit = station.Finish(10s);
    EXPECT_FALSE(exit.killed) << "SIGTERM did not end it";
    for (std::size_t i = 0; i < sims.size(); ++i) {
        std::string outcome;
        EXPECT_TRUE(sims[i].Stop(&outcome)) << "position " << i + 1 << ": " << outcome;
    }
}
