#!/usr/bin/env bash
# Every case of zeva-jack's JACK tests (jack_capture at 44.1 and 48 kHz with
# the tape started on the card and by jack_transport, playback onto tape,
# the refusals) RUNS times (default 5; CI runs each once), and how many runs
# were told a loss and ran again.
#
# Usage: bench/jack/capture-runs.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/default}
runs=${2:-5}
log=$(mktemp "${TMPDIR:-/tmp}/zeva-jack-runs.XXXXXX")
trap 'rm -f "$log"' EXIT
status=0
ZEVA_JACK_RUNS=$runs ctest --test-dir "$build" -L jack --output-on-failure -V > "$log" 2>&1 || status=$?
grep -E '^[0-9]+: \[ RERUN' "$log" | sed 's/^[0-9]*: //' || true
echo "runs per case: $runs; reruns after a told loss: $(grep -cE '\[ RERUN' "$log" || true)"
grep -E 'tests passed|tests failed' "$log" || true
exit "$status"
