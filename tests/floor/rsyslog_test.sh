#!/usr/bin/env bash
# The floor's log shipping as docs/floor/ sets it up, tried on loopback: an
# rsyslog of a station tails a record file and sends its lines to an
# rsyslog collector, which must write them as they were written, in order,
# including the ones appended while the collector was down.
#
#   rsyslog_test.sh [RECORD-LINES-FILE]
# Exit status 77 (skipped) when rsyslogd is not installed.
set -euo pipefail

if ! command -v rsyslogd >/dev/null; then
    echo "rsyslogd is not installed (scripts/install-deps.sh installs it)"
    exit 77
fi
docs="$(cd "$(dirname "$0")/../../docs/floor" && pwd)"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/records" "$work/spool" "$work/collected"
# The documented files, with this test's folders and port.
sed -e "s|/var/spool/rsyslog|$work/spool|; s|/var/log/download-tool|$work/records|" \
    -e "s|collector.floor.example|127.0.0.1|; s|6514|$port|" \
    "$docs/rsyslog-station.conf" >"$work/station.conf"
sed -e "s|/srv/download-records|$work/collected|; s|6514|$port|" \
    "$docs/rsyslog-collector.conf" >"$work/collector.conf"
rsyslogd -N1 -f "$work/station.conf" >/dev/null 2>&1 || { rsyslogd -N1 -f "$work/station.conf"; exit 1; }
rsyslogd -N1 -f "$work/collector.conf" >/dev/null 2>&1 || { rsyslogd -N1 -f "$work/collector.conf"; exit 1; }

last_pid=""
start() {  # name: starts rsyslogd with $work/name.conf in the foreground
    rsyslogd -n -f "$work/$1.conf" -i "$work/$1.pid" >"$work/$1.log" 2>&1 &
    last_pid=$!
    pids+=("$last_pid")
}

# Lines as a station writes them: units, an event line, a line of
# characters beyond ASCII, and the fragment a power failure leaves, which
# the next record follows on a line of its own.
record() {  # n result
    printf '{"time":"2026-12-10T08:%02d:00Z","station":"st-1","version":"1.0.0.1","position":%d,"port":"/dev/ttyUSB%d","type":1,"machine":"Quenta 5X","image":"/srv/fw/Größe.upl","size":20000,"sha256":"9b7a","seconds":3.4,"repeats":0,"result":"%s","reason":""}\n' \
        "$1" $(($1 % 4 + 1)) $(($1 % 4)) "$2"
}
{
    for n in 1 2 3; do record "$n" "done"; done
    printf '{"time":"2026-12-10T08:04:00Z","station":"st-1","event":"unlock","by":"supervisor"}\n'
    printf '{"time":"2026-12-10T08:05:00Z","station":"st-1","position":2,"res\n'
    record 6 "silent"
} >"$work/records/units.jsonl"

wait_for() {  # file lines seconds
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        if [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

listening() {  # seconds: waits for the collector to take connections
    local i
    for ((i = 0; i < $1 * 10; i++)); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "FAIL: the collector did not listen within $1 s"
    cat "$work/collector.log"
    exit 1
}

start collector
collector_pid=$last_pid
listening 20
start station
collected="$work/collected/$(date -u +%Y-%m)/$(hostname).jsonl"
if ! wait_for "$collected" 6 20; then
    echo "FAIL: the collector did not receive the record lines within 20 s"
    cat "$work"/*.log
    ls -R "$work/collected"
    exit 1
fi

# The collector goes down; the station goes on writing; the collector
# comes back and gets what was written meanwhile.
kill "$collector_pid"
wait "$collector_pid" 2>/dev/null || true
for n in 7 8 9; do record "$n" "done"; done >>"$work/records/units.jsonl"
sleep 1
start collector
listening 20
# The station tries again every 10 s (action.resumeInterval).
if ! wait_for "$collected" 9 60; then
    echo "FAIL: the lines written while the collector was down did not follow within 60 s"
    cat "$work"/*.log
    exit 1
fi
sleep 0.5

if ! diff -u "$work/records/units.jsonl" "$collected"; then
    echo "FAIL: the collected lines differ from the station's record file"
    exit 1
fi
echo "PASS: $(wc -l <"$collected") record lines shipped as written, collector restart included"
