#!/usr/bin/env bash
# What --report costs a transfer: zeva-transfer run on the virtual card with
# 8 tracks each way, with and without --report, turn about in one run, and
# the wall and CPU time (user + system of zeva-transfer, from the shell's
# `time`) of each, with the ratios. The report's digests are taken while the
# files are written and read, so the aim is at most 3 % more wall time. For
# comparison it also prints what one more pass over the files costs
# (sha256sum of every file), the least a report that hashes afterwards pays.
#
#   bench/record/report-cost.sh [BUILD_DIR] [TAPE_SECONDS] [SPEED] [ROUNDS]
#
# BUILD_DIR defaults to build/default, TAPE_SECONDS to 180 (three minutes of
# tape on each of 8 tracks), SPEED (the card's, times real time) to 32,
# ROUNDS (pairs of runs per direction) to 3. The figures of a round are
# medians over its rounds. Everything lives in a temporary folder; the
# user's card, tapes and files are not touched. Exit status 0 when every run
# went through (the aim is reported, not enforced).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build/default}"
tape="${2:-180}"
speed="${3:-32}"
rounds="${4:-3}"
bin="$build/bin"
name="report-cost"
. bench/support/setup.sh
zeva_bench_needs zeva-transfer zevacard

zeva_bench_folder
"$bin/zevacard" start --threaded --speed "$speed" --data "$work/tapes" >/dev/null

start="00:00:01.00"
end=$(printf '00:%02d:%02d.00' $(((tape + 1) / 60)) $(((tape + 1) % 60)))
limit=$((120 + 3 * tape))

# One run; prints "WALL CPU" in seconds. $1: "report" or "plain", then the
# track arguments.
run() {
  local with="$1" name="$2"
  shift 2
  local extra=()
  [ "$with" = report ] && extra=(--report "$work/files/$name")
  local TIMEFORMAT='%R %U %S'
  local took
  # A run in which the card lost frames still went through (they are
  # counted below); any other failure ends the benchmark.
  took=$({ time timeout "$limit" "$bin/zeva-transfer" "$@" --auto --start "$start" --end "$end" --force --quiet \
    "${extra[@]}" >"$work/out" 2>&1; } 2>&1) || true
  grep -q '^Transfer done' "$work/out" || { echo "report-cost: a run failed:" >&2; cat "$work/out" >&2; exit 1; }
  took=$(tail -n1 <<<"$took")
  # The frames the card lost: a file thread that fell behind shows here.
  local lost
  lost=$(sed -n 's/^Lost frames: \([0-9]*\).*/\1/p' "$work/out")
  awk -v lost="${lost:-0}" '{ printf "%.3f %.3f %d\n", $1, $2 + $3, lost }' <<<"$took"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

from=() to=()
for t in 1 2 3 4 5 6 7 8; do
  from+=(--from "$t=$work/files/take$t.wav")
  to+=(--to "$t=$work/files/play$t.wav")
done

echo "report-cost: 8 tracks x $tape s of tape, 24-bit WAV, card at ${speed}x, $rounds rounds per direction"
echo "             $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# The files played are the recordings of a first run.
run plain first "${from[@]}" >/dev/null
for t in 1 2 3 4 5 6 7 8; do mv "$work/files/take$t.wav" "$work/files/play$t.wav"; done

for direction in "From ZEVA" "To ZEVA"; do
  if [ "$direction" = "From ZEVA" ]; then tracks=("${from[@]}"); else tracks=("${to[@]}"); fi
  : >"$work/plain" && : >"$work/report"
  for _ in $(seq "$rounds"); do
    run plain plain "${tracks[@]}" >>"$work/plain"
    run report report "${tracks[@]}" >>"$work/report"
  done
  pw=$(cut -d' ' -f1 "$work/plain" | median) pc=$(cut -d' ' -f2 "$work/plain" | median)
  rw=$(cut -d' ' -f1 "$work/report" | median) rc=$(cut -d' ' -f2 "$work/report" | median)
  pl=$(awk '{ s += $3 } END { print s + 0 }' "$work/plain") rl=$(awk '{ s += $3 } END { print s + 0 }' "$work/report")
  printf '%-10s without --report: wall %7.2f s, CPU %6.2f s, frames lost %s\n' "$direction" "$pw" "$pc" "$pl"
  printf '%-10s with --report:    wall %7.2f s, CPU %6.2f s, frames lost %s   wall %+.1f %% (aim <= +3 %%), CPU %+.2f s\n' \
    "$direction" "$rw" "$rc" "$rl" "$(awk -v a="$rw" -v b="$pw" 'BEGIN { print 100 * (a / b - 1) }')" \
    "$(awk -v a="$rc" -v b="$pc" 'BEGIN { print a - b }')"
  [ "$direction" = "From ZEVA" ] && recordWall="$pw"
done

TIMEFORMAT='%R'
pass=$({ time sha256sum "$work"/files/play*.wav >/dev/null; } 2>&1)
printf 'one more pass: sha256sum of the 8 files afterwards takes %.2f s of wall (%.1f %% of a plain From ZEVA run)\n' \
  "$pass" "$(awk -v a="$pass" -v b="$recordWall" 'BEGIN { print 100 * a / b }')"
