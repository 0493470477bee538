#!/usr/bin/env bash
# zeva-jack's cost and latency on a JACK server of its own (dummy back end):
#
#   - CPU of zeva-jack per state (transport stopped, tape playing, tape
#     recording what a client plays onto the playback ports) against a JACK
#     client whose cycle does nothing, at the same period, measured in the
#     same run (user + system time from /proc over SECONDS each);
#   - the round trip through the tape: the playback and capture latencies
#     zeva-jack reports against what a pattern shows. A client plays, without
#     compensating, a pattern naming every transport frame while the tape
#     records; zevacard dump shows the tape frame each sample landed on
#     (playback); jack_capture then records the tape played back and shows
#     the tape frame it delivered at each transport frame (capture).
#
# Usage: bench/jack/bench-jack.sh [BUILD_DIR] [SECONDS] [RATE] [PERIOD]
# (defaults: build/default, 10, 48000, 256). Figures only, never pass/fail.
set -euo pipefail
build=${1:-build/default}
seconds=${2:-10}
rate=${3:-48000}
period=${4:-256}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zeva-bench-jack.XXXXXX")
server="zeva-bench-$$"
export HOME=$work/home ZEVACARD_RUNTIME_DIR=$work/card JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  timeout 10 "$bin/zevacard" stop > /dev/null 2>&1 || true
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
wait_for() { timeout 15 bash -c "until grep -q '$2' '$1'; do sleep 0.1; done"; }

timeout 30 "$bin/zevacard" start --threaded --rate "$rate" --data "$work/tapes" > /dev/null
jackd -n "$server" -d dummy -r "$rate" -p "$period" > "$work/jackd.log" 2>&1 &
pids+=($!)
timeout 15 jack_wait -s "$server" -w -t 10 > /dev/null 2>&1

"$bin/jack-test-client" idle 100000 > /dev/null &
idle=$!
pids+=("$idle")
"$bin/zeva-jack" > "$work/zeva-jack.log" 2>&1 &
zj=$!
pids+=("$zj")
wait_for "$work/zeva-jack.log" 'frames a period'

# Both figures of a state from the same interval.
state() {
  local before_z before_e after_z after_e
  before_z=$(ticks "$zj")
  before_e=$(ticks "$idle")
  sleep "$seconds"
  after_z=$(ticks "$zj")
  after_e=$(ticks "$idle")
  awk -v name="$1" -v z=$((after_z - before_z)) -v e=$((after_e - before_e)) -v hz="$hz" -v s="$seconds" 'BEGIN {
    zp = 100 * z / hz / s; ep = 100 * e / hz / s
    printf "%-36s %10.2f %10.2f %8s\n", name, zp, ep, (e > 0 ? sprintf("%.1f", z / e) : "-") }'
}

echo "zeva-jack at $rate Hz, $period frames a period, $seconds s per state (CPU: % of one core)"
printf '%-36s %10s %10s %8s\n' state zeva-jack empty ratio
state "transport stopped"
# A pattern naming every transport frame is played, not compensated, while
# the tape records; the same run is the recording state.
start=$((5760000 + rate))
timeout 20 "$bin/zevacard" locate --sample "$start" > /dev/null
"$bin/jack-test-client" play-raw 100000 zeva:to_tape_1 zeva:to_tape_2 > "$work/player.log" &
player=$!
pids+=("$player")
wait_for "$work/player.log" ready
timeout 10 "$bin/zevacard" record > /dev/null
state "tape recording, a client playing"
timeout 10 "$bin/zevacard" transport stop > /dev/null
kill "$player"
wait "$player" 2> /dev/null || true
tape_at() { timeout 10 "$bin/zevacard" status | sed -n 's/^Tape:.*(sample \([0-9]*\)).*/\1/p'; }
recorded=$(($(tape_at) - start))

# The recording played back, captured by jack_capture from the first rolling cycle.
timeout 20 "$bin/zevacard" locate --sample "$start" > /dev/null
timeout 20 bash -c "until timeout 5 '$bin/zevacard' status | grep -q 'Transport: *stop'; do sleep 0.1; done"
"$bin/jack-test-client" observe 100000 > "$work/observed.log" 2> /dev/null &
observer=$!
pids+=("$observer")
timeout 60 jack_capture --jack-transport --no-stdin --disable-console --absolutely-silent \
  --port zeva:tape_1 --port zeva:tape_2 --bitdepth 32 --format wav --filename "$work/capture.wav" &
capture=$!
pids+=("$capture")
timeout 10 bash -c "until jack_lsp -c zeva:tape_2 | grep -q jack_capture; do sleep 0.1; done"
timeout 10 "$bin/zevacard" play > /dev/null
state "tape playing, transport rolling"
timeout 10 "$bin/zevacard" transport stop > /dev/null
wait "$capture" || true
kill "$observer"
wait "$observer" 2> /dev/null || true
first=$(awk '$1 == "rolling" { print $2; exit }' "$work/observed.log")

timeout 30 "$bin/zevacard" dump "$work/tape.wav" --machine 1 --tracks 1-2 --sample "$start" --frames "$recorded" > /dev/null
reported_out=$(jack_lsp -l zeva:to_tape_1 | awk '/playback latency/ { print $6 }')
reported_in=$(jack_lsp -l zeva:tape_1 | awk '/capture latency/ { print $6 }')
echo
python3 - "$work/tape.wav" "$work/capture.wav" "$start" "$first" "$reported_out" "$reported_in" << 'PY'
import subprocess, sys
tape_file, capture_file, start, first, reported_out, reported_in = sys.argv[1:]
start, first = int(start), int(first)
SPAN = 1 << 20
def frames(path):
    raw = subprocess.run(['sox', path, '-t', 'raw', '-e', 'signed', '-b', '32', '-'], check=True,
                         capture_output=True).stdout
    return [(int.from_bytes(raw[i:i + 4], 'little', signed=True) >> 8) for i in range(0, len(raw), 8)]
def meant(sample):  # track 0 of the pattern: the frame index mod 2^20 - 1, + 1
    return sample - 1 if 0 < sample < SPAN else None
# Playback: tape frame f holds the sample played at transport frame m.
tape = frames(tape_file)
offsets = {(start - 5760000 + i - meant(s)) % (SPAN - 1) for i, s in enumerate(tape) if meant(s) is not None}
# Capture: file frame i, at transport frame first + i, is tape frame m + playback offset.
captured = frames(capture_file)
playback = offsets.pop() if len(offsets) == 1 else None
caps = {(first + i) - (meant(s) + playback) for i, s in enumerate(captured)
        if meant(s) is not None and playback is not None}
print(f"playback latency: reported {reported_out} frames, measured {playback if playback is not None else 'varies: ' + str(sorted(offsets)[:5])}")
print(f"capture latency:  reported {reported_in} frames, measured {caps.pop() if len(caps) == 1 else 'varies: ' + str(sorted(caps)[:5])}")
PY
grep -E 'lost|resync|xrun' "$work/zeva-jack.log" || true
