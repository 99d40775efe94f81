// The command line of download-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/metrics.h"
#include "station/serial_numbers.h"

struct CliOptions {
    int type = -1;                   // machine type, 0 to 2
    std::vector<std::string> ports;  // empty: the platform's port list
    std::string image;               // the image file, as the window's Load File reads it
    double timeoutSeconds = 10;      // silence after the machine's first answer
    bool json = false;
    bool parallel = false;
    bool loop = false;
    bool fast = false;
    std::string record;        // append one JSON line per unit here
    std::string expectSha256;  // lowercase hex; when set, the image must have this SHA-256
    bool listPorts = false;    // print the serial ports present and end
    // A station file: its settings in place of --type, --port, --timeout,
    // --record, --expect-sha256 and the image, run as --parallel --loop.
    std::string stationFile;
    bool unitIds = false;  // unit IDs from standard input, "POSITION ID" a line
    // Units done in all, counted from the record file's done lines; 0: none.
    int limit = 0;
    SerialPlan serial;  // the serial numbers written into each unit
    // Where the station's live metrics are served; none when not given.
    std::optional<MetricsAddress> metrics;
};

inline constexpr char kCliUsage[] =
    "usage: download-cli --type 0|1|2 [--port NAME]... [options] IMAGE\n"
    "       download-cli --station FILE [--json] [--fast] [--unit-ids]\n"
    "                    [--metrics ADDRESS:PORT]\n"
    "       download-cli --list-ports [--json]\n"
    "\n"
    "Programs IMAGE into the machine that answers on the first of the ports\n"
    "(by default the serial ports present, then the usual device names, tried\n"
    "one a second).\n"
    "\n"
    "  --type N        0 Lorvane 300 (*.EUP), 1 Quenta 5X (*.UPL), 2 ZT418 (*.UPL)\n"
    "  --port NAME     a port to try; repeat for several, tried in order. NAME is a\n"
    "                  device (/dev/ttyUSB0 on Linux; COM3, com12 or \\\\.\\COM12 on\n"
    "                  Windows), serial:NUMBER (the USB adapter with that serial\n"
    "                  number) or location:PATH (the adapter in that USB socket,\n"
    "                  such as location:1-1.4 on Linux)\n"
    "  --timeout S     give up when the machine is silent for S seconds (default 10)\n"
    "  --expect-sha256 HEX\n"
    "                  refuse to start unless the image's SHA-256 is HEX (64 hex\n"
    "                  digits)\n"
    "  --json          one JSON event per line on standard output\n"
    "  --parallel      program a machine on every --port at once; with --loop, each\n"
    "                  port is a fixture position with a loop of its own\n"
    "  --loop          after each unit, wait for the next one (until interrupted);\n"
    "                  exit 0 when every unit was done, else 1\n"
    "  --record FILE   append one JSON line per programmed unit to FILE, each\n"
    "                  flushed to disk before the unit's result is shown\n"
    "  --limit N       with --loop: stop once N units are done in all, counted from\n"
    "                  the --record file's lines, so a restart goes on counting\n"
    "  --serial-first N, --serial-last N, --serial-step N (default 1)\n"
    "  --serial-offset OFFSET, --serial-format FORMAT\n"
    "                  with --loop: write a serial number into each unit's image as\n"
    "                  it is sent, from N to N step apart, at the OFFSET (decimal, or\n"
    "                  hex after 0x) of the image as sent, as FORMAT: dec:W or hex:W\n"
    "                  (W digits, 1 to 20), u16le, u16be, u32le or u32be. Each\n"
    "                  number is given once: the next is kept beside the --record\n"
    "                  file (FILE.next-serial), and each record carries unit_serial\n"
    "  --fast          block protocol: hand each frame over as soon as it is complete\n"
    "  --station FILE  run the station file FILE (as download-station does, without\n"
    "                  a window): its positions, image, records and the day's counts\n"
    "  --unit-ids      read unit IDs from standard input, a line \"POSITION ID\" each\n"
    "                  (POSITION from 1): the next unit there takes the ID, and its\n"
    "                  record carries it\n"
    "  --metrics ADDRESS:PORT\n"
    "                  serve the station's live metrics over HTTP at\n"
    "                  http://ADDRESS:PORT/metrics, for Prometheus; :PORT or PORT\n"
    "                  alone serves 127.0.0.1 (this computer) only, any other\n"
    "                  address is written out (0.0.0.0:9464). A port that cannot be\n"
    "                  listened on ends the run at once (exit status 2)\n"
    "  --list-ports    print the serial ports present, one a line (with --json, as\n"
    "                  JSON objects), and what is known of each\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "An option's value may also follow it after '=' (--timeout=30).\n"
    "\n"
    "Exit status: 0 done (the whole image written, drained and taken), 1 with\n"
    "--loop when a unit was not done, 2 bad arguments, an unreadable image, a\n"
    "record file that cannot be opened or a --metrics port that cannot be\n"
    "listened on, 3 no machine found, 4 stopped by the machine, 5 the machine fell\n"
    "silent, 6 the port was lost, 7 the machine ended the download before the\n"
    "whole image was sent, 8 the port did not take a block (a write failed or did\n"
    "not drain in time), 9 a record could not be written, 130 interrupted by\n"
    "Ctrl+C, 143 by SIGTERM.\n";

// Parses argv by the table of tools/options/command_line.h; on error returns
// nullopt and sets error to the one line that refuses it. --list-ports
// needs no type or image. --help and --version are answered before parsing
// (tools/options/info_options.h). A port is kept as it was typed: its normal form
// (NormalPortName, serial/port_names.h) and finding an adapter by its
// serial number or location are left to the program.
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error);
