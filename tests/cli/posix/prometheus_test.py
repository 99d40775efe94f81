#!/usr/bin/env python3
"""download-cli's live metrics as a real Prometheus server scrapes them.

A station of three positions, download-cli --parallel --loop --record F
--metrics 127.0.0.1:PORT, against target-sim machines on pseudo-terminals:
two that take three downloads each, then answer no more, and one that
vanishes mid-download (its unit ends as "port lost", a failed unit).
Debian's prometheus, on loopback with a configuration of its own (scrape
every second, its storage in a temporary folder), scrapes the tool. The test waits (bounded)
until the record file has stopped growing and the query API's
sum by (result) (download_units_total) gives the record file's lines by
result as the station counts them (done: passed, interrupted apart, any
other result: failed); download_unit_seconds_count and
download_position_state are checked too, and promtool lints one scrape.
Everything started is stopped at the end, whatever happened.

Exit status: 0 passed, 1 failed, 77 skipped (no prometheus installed).

Usage: prometheus_test.py --build BUILD_DIR
"""

import argparse
import collections
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77
WAIT_SECONDS = 120  # the bound on every wait for the station and for prometheus


def free_port():
    """A loopback port free now: the system's choice, let go at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(url, timeout=5):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as answer:
            return answer.status, answer.read().decode()
    except OSError:
        return None, ""


def stop(proc, sig=signal.SIGTERM):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(sig)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def counted_as(result):
    """A record's result as the station counts it (station/day_counts.h)."""
    return {"done": "passed", "interrupted": "interrupted"}.get(result, "failed")


def record_counts(path):
    """The record file's lines, by their result as the station counts it."""
    counts = collections.Counter()
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip():
                    counts[counted_as(json.loads(line)["result"])] += 1
    return counts


def query(port, expression):
    """{labels as a sorted tuple: value} for an instant query; None when
    prometheus did not answer."""
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (
        port, urllib.parse.urlencode({"query": expression}))
    status, body = http_get(url)
    if status != 200:
        return None
    answer = json.loads(body)
    if answer.get("status") != "success":
        return None
    return {tuple(sorted(r["metric"].items())): float(r["value"][1])
            for r in answer["data"]["result"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    prometheus = shutil.which("prometheus")
    if prometheus is None:
        print("prometheus is not installed: skipped")
        return SKIP
    promtool = shutil.which("promtool")

    folder = tempfile.mkdtemp(prefix="prometheus-test-")
    sims, cli, server, log = [], None, None, None
    try:
        image = os.path.join(folder, "fw.UPL")
        with open(image, "wb") as f:
            f.write(bytes((i * 7 + 3) % 256 for i in range(3000)))
        record = os.path.join(folder, "units.jsonl")
        machines = [["--sessions", "3"], ["--sessions", "3"],
                    ["--vanish-after", "2", "--sessions", "1"]]
        links = []
        for i, more in enumerate(machines):
            link = os.path.join(folder, "pos%d" % (i + 1))
            sim = subprocess.Popen(
                [os.path.join(args.build, "target-sim"), "--type", "1", "--link", link] + more,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            sims.append(sim)
            sim.stdout.readline()  # its device: the link is in place
            links.append(link)

        metrics_port, web_port = free_port(), free_port()
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n  - job_name: station\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % metrics_port)
        log = open(os.path.join(folder, "prometheus.log"), "w")
        server = subprocess.Popen(
            [prometheus, "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % web_port],
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

        command = [os.path.join(args.build, "download-cli"), "--type", "1", "--parallel",
                   "--loop", "--json", "--timeout", "2", "--record", record,
                   "--metrics", "127.0.0.1:%d" % metrics_port]
        for link in links:
            command += ["--port", link]
        cli_err = os.path.join(folder, "download-cli.err")
        with open(cli_err, "w") as err:
            cli = subprocess.Popen(command + [image], stdout=subprocess.DEVNULL, stderr=err,
                                   stdin=subprocess.DEVNULL)

        # The station: every machine's units recorded, then nothing more.
        deadline = time.monotonic() + WAIT_SECONDS
        counts, steady_since = None, time.monotonic()
        expected_units = 3 + 3 + 1
        while time.monotonic() < deadline:
            if cli.poll() is not None:
                print("download-cli ended early: %d\n%s" % (cli.returncode, read(cli_err)))
                return 1
            now = record_counts(record)
            if now != counts:
                counts, steady_since = now, time.monotonic()
            if sum(counts.values()) >= expected_units and time.monotonic() - steady_since > 3:
                break
            time.sleep(0.2)
        print("record file: %s" % dict(counts))
        if sum(counts.values()) < expected_units:
            print("the station did not record its %d units in time" % expected_units)
            return 1

        # One scrape as Prometheus gets it, linted.
        status, text = http_get("http://127.0.0.1:%d/metrics" % metrics_port)
        if status != 200:
            print("no scrape from download-cli: %s" % status)
            return 1
        if promtool:
            lint = subprocess.run([promtool, "check", "metrics"], input=text, text=True,
                                  capture_output=True, timeout=60)
            if lint.returncode != 0:
                print("promtool check metrics:\n%s%s" % (lint.stdout, lint.stderr))
                return 1

        # Prometheus, once it has scraped the station since it settled.
        want = {(("result", result),): float(n) for result, n in counts.items()}
        by_result = None
        while time.monotonic() < deadline:
            got = query(web_port, "sum by (result) (download_units_total)")
            if got is not None:
                by_result = {k: v for k, v in got.items() if v != 0}
                if by_result == want:
                    break
            time.sleep(0.5)
        print("prometheus: %s" % by_result)
        if by_result != want:
            print("prometheus never gave the record file's counts")
            return 1
        failures = []
        timed = query(web_port, "sum(download_unit_seconds_count)")
        if timed != {(): float(sum(counts.values()))}:
            failures.append("download_unit_seconds_count: %s" % timed)
        states = query(web_port, "sum by (position) (download_position_state)")
        if states != {(("position", str(p)),): 1.0 for p in (1, 2, 3)}:
            failures.append("not one state a position: %s" % states)
        info = query(web_port, "download_station_info")
        if not info or list(info.values()) != [1.0]:
            failures.append("download_station_info: %s" % info)
        up = query(web_port, 'up{job="station"}')
        if not up or list(up.values()) != [1.0]:
            failures.append("up: %s" % up)
        for failure in failures:
            print(failure)
        if failures:
            return 1

        stop(cli, signal.SIGINT)
        if cli.returncode not in (0, 1):
            print("download-cli exited %d:\n%s" % (cli.returncode, read(cli_err)))
            return 1
        print("passed: %d units, by result as the record file has them" % sum(counts.values()))
        return 0
    finally:
        stop(cli, signal.SIGINT)
        stop(server)
        if log:
            log.close()
        for sim in sims:
            stop(sim)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
