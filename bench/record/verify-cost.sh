#!/usr/bin/env bash
# What a verify pass costs next to the playback it rides on: zeva-transfer on
# the virtual card, 8 tracks of 24-bit noise at 48 kHz, the card running
# SPEED times real time. Each round measures, from outside, the wall time and
# the tool's CPU time (user + system) of
#
#   playback   the range played back as master with every track From ZEVA,
#              rehearsed (nothing recorded): the pass a verify plays
#   verify     --verify-only over the same range: the same playback with
#              every sample compared with the files as the tape plays
#
# and prints both, the verify's extra wall and CPU, and its effective speed
# (SPEED x playback wall / verify wall; the aim is SPEED within 5 %). Both
# runs locate, pre-roll and post-roll alike, so the ratio is the verify's
# own cost.
#
#   bench/record/verify-cost.sh [BUILD_DIR] [MINUTES] [SPEED] [ROUNDS]
#
# BUILD_DIR defaults to build/default, MINUTES (of tape) to 4, SPEED to 32,
# ROUNDS to 3. Needs sox. Everything lives in a temporary folder: the user's
# tapes and card are not touched. Exit status 0 when every run completed (the
# figures depend on the machine and its load; nothing is enforced).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build/default}"
minutes="${2:-4}"
speed="${3:-32}"
rounds="${4:-3}"
bin="$build/bin"
name="verify-cost"
. bench/support/setup.sh
zeva_bench_needs zeva-transfer zevacard
command -v sox >/dev/null || { echo "verify-cost: sox is not installed (scripts/deps.sh installs it)" >&2; exit 1; }

zeva_bench_folder

"$bin/zevacard" start --threaded --speed "$speed" --data "$work/tapes" >/dev/null
seconds=$((minutes * 60))
sox -n -r 48000 -b 24 -c 8 "$work/noise.wav" synth "$seconds" whitenoise vol 0.5
"$bin/zevacard" load "$work/noise.wav" --machine 1 --track 1 --at 00:00:10.00 >/dev/null
rm -f "$work/noise.wav"
start=00:00:10.00
end=$(printf '%02d:%02d:%02d.00' $(((seconds + 10) / 3600)) $((((seconds + 10) / 60) % 60)) $(((seconds + 10) % 60)))
tracks=()
for t in 1 2 3 4 5 6 7 8; do tracks+=(--from "$t=$work/takes/track$t.wav"); done
# Each run gets a bound far beyond its length.
limit=$((120 + 3 * seconds))

# The files the verify compares with: the range recorded once.
timeout "$limit" "$bin/zeva-transfer" "${tracks[@]}" --auto --start "$start" --end "$end" --quiet >"$work/record.log" 2>&1 \
  || { echo "verify-cost: recording the files failed:" >&2; cat "$work/record.log" >&2; exit 1; }

# Runs one zeva-transfer; prints "WALL CPU" in seconds, its output in $work/last.log.
measure() {
  local TIMEFORMAT='%R %U %S' times
  times=$({ time timeout "$limit" "$bin/zeva-transfer" "$@" >"$work/last.log" 2>&1; } 2>&1) || {
    echo "verify-cost: zeva-transfer $* failed:" >&2
    cat "$work/last.log" >&2
    exit 1
  }
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' <<<"$times"
}

echo "verify-cost: 8 tracks x $minutes min of 24-bit tape at 48 kHz, card at ${speed}x, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-6s %14s %14s %14s %14s %9s %9s %10s\n' round "playback wall" "playback CPU" "verify wall" "verify CPU" "wall +%" "CPU +s" "effective"
sum_ratio=0
for round in $(seq "$rounds"); do
  read -r pw pc < <(measure "${tracks[@]}" --auto --start "$start" --end "$end" --rehearse --force --quiet)
  read -r vw vc < <(measure "${tracks[@]}" --verify-only --start "$start" --end "$end" --quiet)
  said=$(grep -m1 '^Verify ' "$work/last.log" || true)
  case "$said" in
    "Verify passed"*) ;;
    *) echo "verify-cost: round $round: ${said:-no verify result}" >&2 ;;
  esac
  ratio=$(awk -v p="$pw" -v v="$vw" 'BEGIN { printf "%.4f", p / v }')
  sum_ratio=$(awk -v s="$sum_ratio" -v r="$ratio" 'BEGIN { print s + r }')
  awk -v r="$round" -v pw="$pw" -v pc="$pc" -v vw="$vw" -v vc="$vc" -v x="$ratio" -v s="$speed" 'BEGIN {
    printf "%-6s %13.2fs %13.2fs %13.2fs %13.2fs %8.1f%% %8.2fs %9.1fx\n", r, pw, pc, vw, vc, 100 * (vw / pw - 1), vc - pc, s * x }'
done
awk -v s="$speed" -v sum="$sum_ratio" -v n="$rounds" 'BEGIN {
  printf "verify-cost: effective speed of the verify %.1fx on a %sx card (%.1f %% of it; aim: within 5 %%)\n", s * sum / n, s, 100 * sum / n }'
