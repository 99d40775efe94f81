#!/usr/bin/env bash
# The floor's configurations in docs/floor/, tried: Prometheus's scrape
# configuration and alert rules checked by promtool, the alerts fired (and
# not) on made-up series, and rsyslog's shipping of record files on
# loopback.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
docs="$here/../../docs/floor"
cd "$docs"
promtool check config prometheus.yml
promtool test rules alerts_test.yml
bash "$here/rsyslog_test.sh"
