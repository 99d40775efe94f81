#!/usr/bin/env python3
"""Writes realistic record files for download-report: N unit records from S
stations with P fixture positions each over D days, one file per station
(STATION.jsonl in the output folder), lines as station/records.cpp writes
them, with event lines among them, a few torn lines (a record cut short, as a
crash leaves it), and a few worn positions whose units fail far more often.

Usage: make_records.py [--records N] [--stations S] [--positions P]
                       [--days D] [--bad-positions B] [--torn T] [--seed X] OUT_DIR

Prints one line per bad position (station and position) and the totals, so
that a test can check the report picks them out.
"""
import argparse
import hashlib
import json
import os
import random
import sys

IMAGES = [
    ("/srv/firmware/Q5X_2.14.UPL", 1, "Quenta 5X", 262144),
    ("/srv/firmware/Q5X_2.15.UPL", 1, "Quenta 5X", 262144),
    ("/srv/firmware/ZT418_1.03.UPL", 2, "ZT418", 131072),
    ("/srv/firmware/L300_4.2.EUP", 0, "Lorvane 300", 65536),
]
# Failure results and their reasons, with their weights among failures.
FAILURES = [
    ("no machine", "no machine answered on any port", 40),
    ("silent", "the machine answered, then fell silent", 25),
    ("stopped", "the machine sent the stop frame", 12),
    ("port lost", "the port was lost (device unplugged or closed)", 8),
    ("ended early", "the machine ended the download after 131072 of 262144 bytes", 10),
    ("port refused", "the output did not drain in time", 5),
]
BASE_FAIL = 0.025  # a sound position's failure rate
BAD_FAIL = 0.12    # a worn pogo pin's


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--records", type=int, default=20000)
    ap.add_argument("--stations", type=int, default=3)
    ap.add_argument("--positions", type=int, default=8)
    ap.add_argument("--days", type=int, default=5)
    ap.add_argument("--bad-positions", type=int, default=2)
    ap.add_argument("--torn", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("out")
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)

    stations = ["line%d-pc" % (i + 1) for i in range(a.stations)]
    bad = set()
    while len(bad) < min(a.bad_positions, a.stations * a.positions):
        bad.add((rnd.randrange(a.stations), rnd.randrange(a.positions) + 1))
    shas = {img[0]: hashlib.sha256(img[0].encode()).hexdigest() for img in IMAGES}
    failure_weights = [f[2] for f in FAILURES]
    # Units end through the shifts (06:00 to 22:00), fewer at breaks.
    hour_weights = [0] * 6 + [3, 8, 10, 10, 9, 6, 4, 9, 10, 10, 9, 7, 5, 8, 8, 6] + [0] * 2
    start_day = 20430  # 2025-12-08, days since 1970
    per_station = [a.records // a.stations + (1 if i < a.records % a.stations else 0)
                   for i in range(a.stations)]
    torn_left = a.torn
    serial = 100000
    for si, station in enumerate(stations):
        n = per_station[si]
        times = []
        for _ in range(n):
            day = start_day + rnd.randrange(a.days)
            hour = rnd.choices(range(24), hour_weights)[0]
            times.append(day * 86400 + hour * 3600 + rnd.randrange(3600))
        times.sort()
        torn_at = set(rnd.sample(range(n), min(torn_left, n))) if si == 0 else set()
        torn_left -= len(torn_at)
        path = os.path.join(a.out, station + ".jsonl")
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            out.write(json.dumps({"time": iso(times[0] - 60), "station": station,
                                  "event": "unlocked", "station_file": "/srv/line.station"},
                                 separators=(",", ":")) + "\n")
            for i, t in enumerate(times):
                pos = rnd.randrange(a.positions) + 1
                img = IMAGES[(t // 86400 + si) % 2 if si % 3 else 2 + (t // 86400) % 2]
                rate = BAD_FAIL if (si, pos) in bad else BASE_FAIL
                r = rnd.random()
                if r < rate:
                    result, reason, _ = rnd.choices(FAILURES, failure_weights)[0]
                    if result == "ended early":  # where the machine ended it varies
                        reason = "the machine ended the download after %d of %d bytes" % (
                            rnd.randrange(1, img[3] // 1024) * 1024, img[3])
                    seconds = rnd.uniform(1, 30)
                elif r < rate + 0.003:
                    result, reason, seconds = "interrupted", "the station was stopped", 5.0
                else:
                    result, reason = "done", "the whole image was sent"
                    seconds = rnd.gauss(42 if img[1] else 95, 3)
                serial += 1
                rec = {"time": iso(t), "station": station, "version": "1.0.0.1",
                       "position": pos, "port": "/dev/ttyUSB%d" % (pos - 1),
                       "adapter_serial": "FT%05d" % (si * 100 + pos),
                       "type": img[1], "machine": img[2], "image": img[0], "size": img[3],
                       "sha256": shas[img[0]], "unit_serial": serial,
                       "seconds": round(max(seconds, 0.5), 6), "repeats": rnd.choice([0, 0, 0, 1]),
                       "result": result, "reason": reason}
                line = json.dumps(rec, separators=(",", ":"))
                if i in torn_at:
                    line = line[:rnd.randrange(10, len(line) - 10)]
                out.write(line + "\n")
                if i % 5000 == 4999:
                    out.write(json.dumps({"time": iso(t), "station": station, "event": "locked"},
                                         separators=(",", ":")) + "\n")
    for si, pos in sorted(bad):
        print("bad position: %s %d" % (stations[si], pos))
    print("records: %d from %d stations, %d torn" % (a.records, a.stations, a.torn - torn_left))


def iso(t):
    days, rest = divmod(t, 86400)
    import datetime
    d = datetime.date(1970, 1, 1) + datetime.timedelta(days=days)
    return "%sT%02d:%02d:%02dZ" % (d.isoformat(), rest // 3600, rest // 60 % 60, rest % 60)


if __name__ == "__main__":
    sys.exit(main())
