#!/bin/sh
# Resync requests of ZevaAsio over long runs with a CPU hog on the machine.
#
# For each rate, starts a virtual card of its own (private runtime, registry
# and data folders), registers the driver, plays the tape, starts
# `stress-ng --cpu N`, and streams with zeva-asiohost for the given time. It
# prints, per rate, the switches, the driver's resync requests, the halves
# really missed as the time code shows them (each one moves TC - SP), the
# host's late switches (more than 1.5 blocks after the previous one), the
# longest switch interval, and how many switch intervals were over 50 ms:
# the requests a wall-clock rule would have sent. Resync requests should
# equal the missed halves, and be 0 on a machine that keeps up.
#
# Usage: bench/asio/resync-under-load.sh [BUILD_DIR] [SECONDS] [HOG_CPUS]
#        (defaults: build/default, 60, 6; HOG_CPUS 0 runs without a hog)
# Needs stress-ng (apt-get install stress-ng) when HOG_CPUS is not 0.
set -eu

build=${1:-build/default}
seconds=${2:-60}
hogs=${3:-6}
bin=$build/bin
lib=$build/lib

for program in "$bin/zevacard" "$bin/zeva-asioreg" "$bin/zeva-asiohost" "$lib/libZevaAsio.so"; do
    [ -e "$program" ] || { echo "resync-under-load: $program is missing (build first)" >&2; exit 2; }
done
if [ "$hogs" != 0 ] && ! command -v stress-ng >/dev/null 2>&1; then
    echo "resync-under-load: stress-ng is not installed (apt-get install stress-ng)" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/asio-resync.XXXXXX")
hog=
cleanup() {
    [ -n "$hog" ] && kill "$hog" 2>/dev/null && wait "$hog" 2>/dev/null
    ZEVACARD_RUNTIME_DIR=$work/run "$bin/zevacard" stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

export ZEVACARD_RUNTIME_DIR="$work/run" ZEVA_REGISTRY_DIR="$work/registry"
mkdir -p "$work/run" "$work/registry" "$work/data"
"$bin/zeva-asioreg" register "$lib/libZevaAsio.so" >/dev/null

echo "ZevaAsio resync requests: ${seconds} s per rate, hog: stress-ng --cpu $hogs"
echo "(other programs running on this machine disturb the figures too)"
printf '%-8s %9s %8s %8s %6s %8s %11s %9s\n' rate switches resync missed late "max ms" "over 50 ms" expected
for rate in 44100 48000; do
    "$bin/zevacard" start --rate "$rate" --threaded --data "$work/data" >/dev/null
    "$bin/zevacard" play >/dev/null
    if [ "$hogs" != 0 ]; then
        stress-ng --cpu "$hogs" --timeout "$((seconds + 10))s" >/dev/null 2>&1 &
        hog=$!
    fi
    "$bin/zeva-asiohost" --seconds "$seconds" --rate "$rate" --verbose >"$work/host.txt" 2>&1 || {
        cat "$work/host.txt" >&2
        exit 1
    }
    if [ -n "$hog" ]; then
        kill "$hog" 2>/dev/null || true
        wait "$hog" 2>/dev/null || true
        hog=
    fi
    "$bin/zevacard" stop >/dev/null
    awk -v rate="$rate" '
        /^Switches: /            { switches = $2; expected = $4 }
        /^Resync requests: /     { resync = $3 }
        /^Late switches: /       { late = $3 }
        /^Switch interval: /     { max = $10 }
        /^  TC - SP changed /    { missed = $5 }
        /^  switch [0-9]+: /     { for (i = 1; i <= NF; ++i) if ($i == "interval" && $(i + 1) + 0 > 50) ++over }
        END { printf "%-8s %9d %8d %8d %6d %8s %11d %9s\n", rate, switches, resync, missed, late, max, over, expected }
    ' "$work/host.txt"
done
