#!/usr/bin/env bash
# download-report as a user runs it, over record files from
# bench/make_records.py:
#   render_html.sh REPORT MAKE_RECORDS program   the summary, the worn
#       positions picked out and no other, CSV sums, exit statuses
#   render_html.sh REPORT MAKE_RECORDS page      the HTML page drawn by
#       headless Chromium: a screenshot, and the SVG plots in its DOM
#       (exit 77, skipped, when there is no Chromium)
# Every run of a program is bounded by timeout.
set -euo pipefail

report="$1" make_records="$2" what="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$what" = page ]; then
    browser=$(command -v chromium || command -v chromium-browser || true)
    if [ -z "$browser" ]; then
        echo "chromium is not installed: skipped"
        exit 77
    fi
fi

timeout 60 python3 "$make_records" --records 20000 --stations 3 --positions 8 --days 4 \
    --bad-positions 2 --torn 4 --seed 3 "$work/records" >"$work/made.txt"

case "$what" in
program)
    set +e
    timeout 60 "$report" --csv "$work/report.csv" --html "$work/report.html" \
        "$work"/records/*.jsonl >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    set -e
    [ $status -eq 0 ] || fail "exit status $status: $(cat "$work/err.txt")"
    # The torn lines named, and counted.
    grep -q 'line1-pc.jsonl:[0-9]*: unreadable line' "$work/err.txt" || fail "no torn line named"
    grep -q '^download-report: 4 unreadable lines in all' "$work/err.txt" ||
        fail "torn lines not counted: $(cat "$work/err.txt")"
    # Each worn position picked out, and nothing else.
    while read -r _ _ station position; do
        grep -q "OUT OF LINE: $station position $position:" "$work/out.txt" ||
            fail "$station position $position not picked out"
    done < <(grep '^bad position:' "$work/made.txt")
    [ "$(grep -c 'OUT OF LINE' "$work/out.txt")" -eq "$(grep -c '^bad position:' "$work/made.txt")" ] ||
        fail "a sound position picked out: $(grep 'OUT OF LINE' "$work/out.txt")"
    # The CSV rows add up to the summary's counts.
    read -r passed failed < <(sed -n 's/^Passed \([0-9]*\), failed \([0-9]*\),.*/\1 \2/p' "$work/out.txt")
    read -r sum_passed sum_failed < <(tail -n +2 "$work/report.csv" |
        awk -F, '{p += $4; f += $5} END {print p, f}')
    [ "$passed" = "$sum_passed" ] && [ "$failed" = "$sum_failed" ] ||
        fail "CSV sums $sum_passed/$sum_failed, summary $passed/$failed"
    head -1 "$work/report.csv" | grep -q '^day,station,position,passed,failed,' ||
        fail "CSV header: $(head -1 "$work/report.csv")"
    [ -s "$work/report.html" ] || fail "no page written"
    # One thread or several: the same report.
    for jobs in 1 3; do
        timeout 60 "$report" --jobs $jobs --csv "$work/jobs.csv" "$work"/records/*.jsonl \
            >"$work/jobs.txt" 2>/dev/null
        cmp -s "$work/jobs.txt" "$work/out.txt" || fail "--jobs $jobs: another summary"
        cmp -s "$work/jobs.csv" "$work/report.csv" || fail "--jobs $jobs: other CSV rows"
    done

    # A file that cannot be opened is named; the others are still reported.
    set +e
    timeout 60 "$report" "$work/records/line1-pc.jsonl" "$work/missing.jsonl" \
        >"$work/out2.txt" 2>"$work/err2.txt"
    status=$?
    set -e
    [ $status -eq 1 ] || fail "a missing file: exit status $status, not 1"
    grep -q "missing.jsonl" "$work/err2.txt" || fail "the missing file is not named"
    grep -q '^Passed [1-9]' "$work/out2.txt" || fail "no report beside a missing file"
    # None can be opened: the errors alone, no report and no files.
    set +e
    timeout 60 "$report" --csv "$work/none.csv" "$work/missing.jsonl" "$work" \
        >"$work/out4.txt" 2>"$work/err4.txt"
    status=$?
    set -e
    [ $status -eq 1 ] || fail "no file read: exit status $status, not 1"
    [ ! -s "$work/out4.txt" ] || fail "no file read, yet a report: $(head -1 "$work/out4.txt")"
    [ ! -e "$work/none.csv" ] || fail "no file read, yet a CSV file"
    grep -q "nothing reported" "$work/err4.txt" || fail "no file read: not said"
    # A bad command line: usage, status 2.
    for args in "" "--csv" "--bogus $work/records/line1-pc.jsonl" "--utc-offset 5000 x"; do
        set +e
        # shellcheck disable=SC2086
        timeout 60 "$report" $args >/dev/null 2>"$work/err3.txt"
        status=$?
        set -e
        [ $status -eq 2 ] || fail "'$args': exit status $status, not 2"
        grep -q '^Usage: download-report' "$work/err3.txt" || fail "'$args': no usage"
    done
    echo "program: OK"
    ;;
page)
    timeout 60 "$report" --html "$work/report.html" "$work"/records/*.jsonl >/dev/null 2>&1
    export HOME="$work"
    flags=(--headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile"
           --disable-features=Translate --hide-scrollbars)
    timeout 120 "$browser" "${flags[@]}" --window-size=1280,2000 \
        --screenshot="$work/page.png" "file://$work/report.html" >/dev/null 2>&1 ||
        fail "chromium could not take the screenshot"
    [ "$(head -c 8 "$work/page.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "the screenshot is not a PNG"
    [ "$(stat -c %s "$work/page.png")" -gt 20000 ] || fail "the screenshot is nearly empty"
    timeout 120 "$browser" "${flags[@]}" --dump-dom "file://$work/report.html" \
        >"$work/dom.html" 2>/dev/null || fail "chromium could not load the page"
    [ "$(grep -o '<svg' "$work/dom.html" | wc -l)" -eq 3 ] || fail "not three plots in the DOM"
    grep -q '<polyline class="cum"' "$work/dom.html" || fail "no cumulative line"
    [ "$(grep -o '<rect' "$work/dom.html" | wc -l)" -ge 24 ] || fail "bars missing from the DOM"
    grep -q '<tr class="out">' "$work/dom.html" || fail "no position marked out of line"
    echo "page: OK"
    ;;
*)
    fail "what to test: program or page"
    ;;
esac
