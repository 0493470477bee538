#!/usr/bin/env bash
# The host-position test (every frame ZevaAsio records and plays sits where
# the host's time code says, or the host was told of a change with a resync
# request) run many times at both rates while `stress-ng --cpu` keeps twice
# the machine's cores busy. Prints the runs, the attempts (a run whose told
# losses left less than a second to check tries again), the frames found
# where the host did not say without being told (misplaced: the aim is
# none), the resync requests told, and the runs that failed.
#
#   bench/asio/host-position-stress.sh [BUILD_DIR] [RUNS] [HOG_CPUS] [JOBS]
#
# BUILD_DIR defaults to build/default, RUNS (per rate) to 200, HOG_CPUS to
# twice the cores, JOBS (test processes at once) to 4. Needs stress-ng.
# Loads the whole machine for the length of the run: about RUNS x 2 x 4 s /
# JOBS. Every test runs on a card and in folders of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build/default}"
runs="${2:-200}"
hogs="${3:-$((2 * $(nproc)))}"
jobs="${4:-4}"
test="$build/bin/test_asio_tools"
[ -x "$test" ] || { echo "host-position-stress: $test not built" >&2; exit 1; }
command -v stress-ng >/dev/null || { echo "host-position-stress: stress-ng is not installed" >&2; exit 1; }

work="$(mktemp -d /tmp/zeva-host-position-XXXXXX)"
hog=""
cleanup() {
  [ -n "$hog" ] && kill "$hog" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "host-position-stress: $runs runs at 44.1 and 48 kHz, $jobs at a time, under stress-ng --cpu $hogs" \
  "(started $(date '+%F %T'), load $(cut -d' ' -f1 /proc/loadavg))"
stress-ng --cpu "$hogs" --timeout 86400s >"$work/stress.log" 2>&1 &
hog=$!
sleep 1

# Each job runs its share of the runs as repeats of both rates' tests.
pids=()
for job in $(seq 1 "$jobs"); do
  share=$(( runs / jobs + (job <= runs % jobs ? 1 : 0) ))
  [ "$share" -gt 0 ] || continue
  "$test" --gtest_filter='Rates/HostPositionTest.*' --gtest_repeat="$share" >"$work/job-$job.log" 2>&1 &
  pids+=("$!")
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
kill "$hog" 2>/dev/null || true
hog=""

cat "$work"/job-*.log >"$work/all.log"
awk -v expected="$((2 * runs))" '
  /^\[ POSITION \]/ {
    rate = $4; attempts[rate]++; told[rate] += $8; misplaced[rate] += $(NF - 1)
  }
  /^\[       OK \] Rates\/HostPositionTest/ { rate = ($0 ~ /Says\/0 /) ? 44100 : 48000; ok[rate]++ }
  /^\[  FAILED  \] Rates\/HostPositionTest.*GetParam\(\) = [0-9]+ \(/ {
    for (i = 1; i <= NF; i++) if ($i == "=") rate = $(i + 1); failed[rate]++
  }
  END {
    printf "%-8s %6s %9s %10s %16s %8s\n", "rate", "runs", "attempts", "misplaced", "resyncs told", "failed"
    for (r = 0; r < 2; r++) {
      rate = r ? 48000 : 44100
      printf "%-8s %6d %9d %10d %16d %8d\n", rate, ok[rate] + failed[rate], attempts[rate], misplaced[rate],
        told[rate], failed[rate]
      total += ok[rate] + failed[rate]; wrong += misplaced[rate]; bad += failed[rate]; all += told[rate]
    }
    printf "all: %d runs of %d, %d frames misplaced without a resync request (aim: 0), %d resync requests told, " \
      "%d runs failed\n", total, expected, wrong, all, bad
  }' "$work/all.log"
if grep -q "frames not where the host says" "$work/all.log"; then
  echo "first failures:"
  grep -h "frames not where the host says" "$work/all.log" | cut -c1-200 | head -5
fi
echo "host-position-stress: finished $(date '+%F %T')"
