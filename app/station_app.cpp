// The station's application object and its start routine.
#include "app/station_app.h"

#include <cstdio>
#include <cstdlib>

#include "app/password_input.h"
#include "station/computer_name.h"
#include "station/event_lines.h"
#include "station/password.h"
#include "station/record_file.h"
#include "station/station_file.h"
#include "tools/options/command_line.h"
#include "ui/station_dlg.h"
#include "ui/station_layout.h"
#include "ui/station_setup_dlg.h"

// The single application object; TakeStationCommandLine stores the station file, the start flag
// and the password file in it before InitInstance reads them.
CStationApp theStationApp;

// Parses the command line into the application object and returns the first problem, or an empty
// string when there is none. Nothing is stored when there is a problem. For example,
// "--set-password a.json" alone passes, but "--set-password a.json --start" is refused.
std::string TakeStationCommandLine(int argc, const char* const* argv) {
    bool start = false;
    std::string path;
    std::string passwordFile;
    CommandLineTable table{{FlagOption("--start", &start),
                            TextOption("--set-password", "a station file", &passwordFile)}};
    // Each word that is not an option becomes the station file, and a second one is a problem:
    // "a.json b.json" gives "one station file at most (a.json, then b.json)".
    table.arguments = [&path](const std::string& word) -> std::string {
        if (!path.empty()) {
            return "one station file at most (" + path + ", then " + word + ")";
        }
        path = word;
        return "";
    };
    std::string problem = ParseCommandLine(argc, argv, table);
    // --set-password takes its file as its own value, so a positional path or --start beside it
    // would have nothing to act on.
    if (problem.empty() && !passwordFile.empty() && (start || !path.empty())) {
        problem = "--set-password opens no window: give it with its station file alone";
    }
    if (problem.empty()) {
        theStationApp.SetStationFile(path);
        theStationApp.SetStartAtOnce(start);
        theStationApp.SetPasswordFile(passwordFile);
    }
    return problem;
}

// Looks for --set-password, in the spaced or the "=" form, without a full parse. It skips argv[0]
// and stops at "--", since the words after it are arguments, not options.
bool AsksToSetPassword(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            break;  // arguments from here on
        }
        if (word == "--set-password" || word.starts_with("--set-password=")) {
            return true;
        }
    }
    return false;
}

// Sets the supervisor password of the station file at path from two prompted entries. It returns
// the exit code, 0 when the password is written and 1 on any failure, and tells every outcome
// through TellPasswordOutcome.
int SetStationPassword(const std::string& path) {
    // Each failure after the read says the file is unchanged, which holds because WriteStationFile
    // is the only write and comes after every check.
    auto fail = [&path](const std::string& why) {
        TellPasswordOutcome(why + "; " + path + " is unchanged", true);
        return 1;
    };
    // The file as it is written, so that what it names without a folder
    // stays so.
    StationSettings settings;
    std::string error;
    if (!ReadStationFileAsWritten(path, settings, error)) {
        TellPasswordOutcome(error, true);
        return 1;
    }
    std::string password, again;
    if (!ReadPassword("New supervisor password: ", password, error)) {
        return fail("reading the password: " + error);
    }
    if (password.empty()) {
        return fail("an empty password is refused");
    }
    if (!ReadPassword("The same password again: ", again, error)) {
        return fail("reading the password again: " + error);
    }
    if (again != password) {
        return fail("the two passwords differ");
    }
    PasswordHash hash;
    if (!HashPassword(password, kPasswordIterations, hash, error)) {
        return fail("hashing the password: " + error);
    }
    // The settings from before the change are kept so that SettingsChanges can list what differs
    // for the record file.
    const StationSettings before = settings;
    settings.password = FormatPasswordHash(hash);
    if (!WriteStationFile(path, settings, error)) {
        return fail(error);
    }
    // The change goes into the record file as the window's own changes
    // do, once the station file holds it. The file names the record file
    // from its own folder, as the station reads it.
    if (!settings.record.empty()) {
        // A relative record path is taken from the station file's folder, not from the working
        // folder.
        const std::string record = PathFrom(FolderOf(path), settings.record);
        std::vector<EventDetail> details = SettingsChanges(before, settings);
        details.push_back({"with", "--set-password"});
        details.push_back({"station_file", path});
        RecordFile records;
        if (!records.Open(record, error) ||
            !records.Append(EventLine(StationName(), kEventSettingsChanged, details), error)) {
            // By now the station file already holds the new hash, so the message says the password
            // is set while the call still returns 1.
            TellPasswordOutcome("the supervisor password of " + path +
                                    " is set, but the record file " + record +
                                    " did not take the change: " + error,
                                true);
            return 1;
        }
    }
    TellPasswordOutcome("the supervisor password of " + path + " is set", false);
    return 0;
}

namespace {

// For the benchmarks: how late the window's timer ran, written when
// DT_STATION_LATENESS names a file.
void WriteLateness(const CStationDlg& dlg) {
    // An unset and an empty variable both mean no file is written, and a file that cannot be
    // opened is passed over without a word.
    const char* path = std::getenv("DT_STATION_LATENESS");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "{\"ticks\":%u,\"late_p99_ms\":%u,\"late_max_ms\":%u}\n", dlg.Ticks(),
                     dlg.LatenessP99(), dlg.LatenessMax());
        std::fclose(f);
    }
}

}  // namespace

// Reads the station file given on the command line, or runs the setup dialog when none was given.
// It then shows the station window modally, again for as long as the window asks to be rebuilt.
BOOL CStationApp::InitInstance() {
    AfxEnableControlContainer();

    StationSettings settings;
    std::string path = m_path;
    bool locked = false;
    if (!path.empty()) {
        std::string error;
        // More ports than kMaxStationPanels is refused like an unreadable file; error is set only
        // by a failed read or here.
        if (ReadStationFile(path, settings, error) &&
            settings.ports.size() > static_cast<std::size_t>(kMaxStationPanels)) {
            error = path + ": " + TooManyPanelsText(settings.ports.size());
        }
        if (!error.empty()) {
            std::fprintf(stderr, "download-station: %s\n", error.c_str());
            AfxMessageBox("The station file cannot be read:\n\n" + error, MB_OK | MB_ICONERROR);
            m_exitCode = 1;
            return FALSE;
        }
        // A station read from a file is shown locked, and one set up by hand is not.
        locked = true;
    } else {
        // No file: the station is set up by hand first.
        CStationSetupDlg setup(settings);
        // Cancelling the setup ends the application without showing a window.
        if (setup.DoModal() != IDOK) {
            return FALSE;
        }
        settings = setup.Settings();
        path = setup.SavedPath();
    }

    bool start = m_start;
    // Each rebuild starts a fresh dialog from the settings, path and lock state that the last one
    // handed back.
    for (;;) {
        CStationDlg dlg(settings, path, locked);
        dlg.SetStartAtOnce(start);
        // m_pMainWnd points at the dialog only while it is modal, and it is cleared before the
        // dialog is destroyed at the end of the pass.
        m_pMainWnd = &dlg;
        dlg.DoModal();
        m_pMainWnd = nullptr;
        WriteLateness(dlg);
        if (!dlg.RebuildWanted()) {
            break;
        }
        settings = dlg.NextSettings();
        path = dlg.NextFilePath();
        locked = dlg.NextLocked();
        // Only the first window honours --start; rebuilt windows wait to be started.
        start = false;
    }
    // FALSE: end the application rather than enter a message loop.
    return FALSE;
}
