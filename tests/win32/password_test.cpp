// The supervisor's password on Windows: the password dialog's field is the
// system's own password edit, and DownloadStation.exe --set-password, fed
// from a pipe as a script would feed it, writes a hash that checks.
#include <gtest/gtest.h>

#include "framework/win32/window_impl.h"  // first: the framework's names, then Windows'

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "station/password.h"
#include "station/station_file.h"
#include "tests/test_data.h"
#include "tests/win32/win32_support.h"
#include "ui/password_dlg.h"
#include "ui/station_setup_dlg.h"

namespace {

// Reads the window style of a dialog's control, found by its id through the framework's handle for
// it; the tests mask the result with ES_PASSWORD.
LONG StyleOf(CDialog& dialog, int id) {
    return GetWindowLongA(dialog.GetDlgItem(id)->Impl()->hwnd, GWL_STYLE);
}

TEST(StationPasswordWindow, ThePasswordFieldShowsMarksAndGivesItsText) {
    CWinApp app;
    CPasswordDlg ask;
    ASSERT_TRUE(ask.Create());
    Pump(50);
    EXPECT_NE(StyleOf(ask, IDC_PW_PASSWORD) & ES_PASSWORD, 0);
    HWND field = ask.GetDlgItem(IDC_PW_PASSWORD)->Impl()->hwnd;
    EXPECT_NE(SendMessageW(field, EM_GETPASSWORDCHAR, 0, 0), 0) << "a mark for each character";
    // The text ends in two bytes outside ASCII, so reading back the same bytes shows the
    // framework's text passes UTF-8 through the wide-character edit both ways.
    ask.SetDlgItemText(IDC_PW_PASSWORD, "Sup3r-Secret \xC3\xA9");
    EXPECT_EQ(ask.GetDlgItemText(IDC_PW_PASSWORD), "Sup3r-Secret \xC3\xA9");
    ask.DestroyWindow();

    // An ordinary field shows its text.
    CStationSetupDlg setup(StationSettings{});
    ASSERT_TRUE(setup.Create());
    // The setup dialog's image field is the counter-case: the same mask must be zero there.
    EXPECT_EQ(StyleOf(setup, IDC_SU_IMAGE) & ES_PASSWORD, 0);
    setup.DestroyWindow();
    Pump(50);
}

// The program beside this one, with standard input, output and error led
// to pipes: what it prints, and its exit code; -1 when it did not end in
// time (it is ended then).
struct Ran {
    DWORD exitCode = static_cast<DWORD>(-1);
    std::string out, err;
};

// Stops when ReadFile fails or returns no bytes; on a pipe that happens only once every write end
// is closed, so this returns after the child has ended and the parent's own copies of the write
// ends are closed.
std::string ReadAll(HANDLE pipe) {
    std::string text;
    char piece[512];
    DWORD n = 0;
    while (ReadFile(pipe, piece, sizeof piece, &n, nullptr) && n > 0) {
        text.append(piece, n);
    }
    return text;
}

Ran RunStation(const std::vector<std::string>& args, const std::string& input) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe = self;
    // If the path held no separator, find_last_of gives npos, npos + 1 wraps to 0, and the name
    // alone is left.
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"DownloadStation.exe";
    std::wstring line = L"\"" + exe + L"\"";
    for (const std::string& arg : args) {
        // Each argument is wrapped in quotes so a path with spaces stays one argument; quotes
        // inside an argument are not escaped.
        line += L" \"" + win32::Widen(arg) + L"\"";
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    Ran ran;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) ||
        !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe: " << GetLastError();
        return ran;
    }
    // The parent's ends are made not inheritable; if the child inherited inWrite, its standard
    // input would never reach end of file.
    for (HANDLE ours : {inWrite, outRead, errRead}) {
        SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inRead;
    start.hStdOutput = outWrite;
    start.hStdError = errWrite;
    PROCESS_INFORMATION child{};
    // line.data() is passed because CreateProcessW may write into its command-line buffer, so it
    // cannot be a const string.
    const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &start, &child);
    // The child now holds its own copies; the parent closes its copies so that ReadAll later sees
    // end of file on output and error.
    for (HANDLE theirs : {inRead, outWrite, errWrite}) {
        CloseHandle(theirs);
    }
    if (!started) {
        ADD_FAILURE() << "CreateProcessW: " << GetLastError();
        for (HANDLE ours : {inWrite, outRead, errRead}) {
            CloseHandle(ours);
        }
        return ran;
    }
    DWORD written = 0;
    // All input is written at once, then inWrite is closed, so after the last line the child reads
    // end of file.
    WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(inWrite);
    // What it prints is a line or two: the pipes hold it until it ends.
    if (WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(child.hProcess, &ran.exitCode);
    } else {
        // On timeout exitCode stays -1; the child is ended with code 1 and given up to 5 s to go
        // before the pipes are read.
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, 5000);
    }
    ran.out = ReadAll(outRead);
    ran.err = ReadAll(errRead);
    for (HANDLE h : {outRead, errRead, child.hProcess, child.hThread}) {
        CloseHandle(h);
    }
    return ran;
}

TEST(StationPasswordProgram, SetPasswordFromAPipeWritesAHashThatChecks) {
    TempDir dir{"station-password"};
    const std::string path = (dir.path() / "line.station").string();
    const std::string records = (dir.path() / "units.jsonl").string();
    // The record file is named bare, units.jsonl, and is read below from the same folder, beside
    // the station file.
    std::ofstream(path) << "type = 1\nimage = a.UPL\nrecord = units.jsonl\nport = COM3\n";

    // Two different lines, as a script would pipe them, must give exit code 1 and the message on
    // standard error.
    const Ran differ = RunStation({"--set-password", path}, "one\r\ntwo\r\n");
    EXPECT_EQ(differ.exitCode, 1u) << differ.err;
    EXPECT_NE(differ.err.find("the two passwords differ"), std::string::npos) << differ.err;

    const Ran set = RunStation({"--set-password", path}, "Sup3r-Secret\r\nSup3r-Secret\r\n");
    ASSERT_EQ(set.exitCode, 0u) << set.err;
    EXPECT_NE(set.out.find("is set"), std::string::npos) << set.out;
    StationSettings read;
    std::string error;
    ASSERT_TRUE(ReadStationFileAsWritten(path, read, error)) << error;
    EXPECT_EQ(read.image, "a.UPL") << "named as the file named it";
    PasswordHash hash;
    ASSERT_TRUE(ParsePasswordHash(read.password, hash, error)) << error;
    EXPECT_EQ(hash.iterations, kPasswordIterations);
    EXPECT_EQ(CheckPassword("Sup3r-Secret", hash, error), PasswordCheck::Right) << error;
    // The same password with its carriage return must not match, so the program drops the \r from
    // each piped line before hashing.
    EXPECT_EQ(CheckPassword("Sup3r-Secret\r", hash, error), PasswordCheck::Wrong) << error;

    // The record file beside the station file holds the one change made.
    std::ifstream in(records, std::ios::binary);
    const std::string events{std::istreambuf_iterator<char>(in), {}};
    // Exactly one line: the run whose passwords differed recorded nothing, and only the successful
    // set wrote an event.
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << events;
    EXPECT_NE(events.find("\"event\":\"settings changed\",\"changed\":\"password\""),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("\"with\":\"--set-password\""), std::string::npos) << events;
}

}  // namespace
