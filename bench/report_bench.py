#!/usr/bin/env python3
"""download-report's reading speed against `wc -l`, and its peak memory.

Record files from bench/make_records.py (20 stations, 16 positions, 30 days):
100 000 and 1 000 000 records. For each set, with the files in the page
cache (read once before), `wc -l` and download-report run in turns, three
times each; the best wall time of each gives its bytes per second, and their
ratio is the figure to hold (goal: download-report at least 0.25 x `wc -l`).
Also printed: user + system CPU seconds of the best runs, and
download-report's peak resident memory (wait4's ru_maxrss, which is VmHWM)
at both sizes, which must not grow with the records.

Usage: bench/report_bench.py [--build build/report-release] [--keep DIR]
       [--runs 3] [--jobs N]
Builds download-report in a Release tree of its own when it is not there.
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def run(argv):
    """Wall seconds, CPU seconds and peak resident KB of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s exited with %d" % (argv[0], os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build", "report-release"))
    ap.add_argument("--keep", help="make the record files here and keep them")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, help="download-report --jobs")
    a = ap.parse_args()

    report = os.path.join(a.build, "download-report")
    if not os.path.exists(report):
        subprocess.check_call(["cmake", "-S", TOP, "-B", a.build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DDT_BUILD_TESTS=OFF"], stdout=subprocess.DEVNULL)
        subprocess.check_call(["cmake", "--build", a.build, "-j", os.environ.get("JOBS", "2"),
                               "--target", "download-report"])
    work = a.keep or tempfile.mkdtemp(prefix="report-bench-")
    print("download-report: %s" % report)
    print("%-9s %8s %10s %10s %10s %10s %7s %9s %9s" %
          ("records", "MB", "wc s", "report s", "wc MB/s", "rep MB/s", "ratio", "rep cpu", "peak KB"))
    try:
        for records in (100000, 1000000):
            folder = os.path.join(work, "r%d" % records)
            if not os.path.isdir(folder):
                subprocess.check_call([sys.executable, os.path.join(HERE, "make_records.py"),
                                       "--records", str(records), "--stations", "20",
                                       "--positions", "16", "--days", "30", "--bad-positions", "3",
                                       "--torn", "5", folder], stdout=subprocess.DEVNULL)
            files = sorted(os.path.join(folder, f) for f in os.listdir(folder))
            size = sum(os.path.getsize(f) for f in files)
            for f in files:  # into the page cache
                with open(f, "rb") as data:
                    while data.read(1 << 22):
                        pass
            argv = [report] + (["--jobs", str(a.jobs)] if a.jobs else []) + files
            wc, rep = [], []
            for _ in range(a.runs):
                wc.append(run(["wc", "-l"] + files))
                rep.append(run(argv))
            best_wc = min(wc)
            best_rep = min(rep)
            peak = max(r[2] for r in rep)
            mb = size / 1e6
            print("%-9d %8.1f %10.3f %10.3f %10.0f %10.0f %7.2f %9.3f %9d" %
                  (records, mb, best_wc[0], best_rep[0], mb / best_wc[0], mb / best_rep[0],
                   best_wc[0] / best_rep[0], best_rep[1], peak))
    finally:
        if not a.keep:
            subprocess.call(["rm", "-rf", work])
    print("ratio: download-report's bytes per second over wc -l's (goal >= 0.25); "
          "rep cpu: user + system s of its best run; peak KB: its largest VmHWM")


if __name__ == "__main__":
    main()
