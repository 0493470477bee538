#!/usr/bin/env bash
# Runs the whole suite again and again while every core is loaded, and says
# how each run went: a suite that fails only when the product is wrong
# passes here as it does on a quiet machine.
#
#   scripts/soak.sh [--runs N] [--workers W] [--preset default|asan|tsan] [--jobs J]
#
#   --runs N      runs of the suite in a row (default 3)
#   --workers W   stress-ng --cpu workers beside the suite (default twice the
#                 cores; 0 runs without load)
#   --preset P    the build and test preset (default "default")
#   --jobs J      tests at a time (default the number of cores, as scripts/test.sh)
#
# Builds build/<preset> first when it is not there or is out of date (it is
# kept otherwise), installs stress-ng when it is missing, and runs the tests
# from the same clean environment as scripts/test.sh. For each run it prints
# the result, the failed tests, the tests that ran their case again after a
# loss the product told ("[ RERUN ]" lines, tests/support/RealTimeCase.h), the
# wall time and the load average at its end. The logs stay in
# build/<preset>/soak/. Exit status: 0 when every run passed, 1 otherwise, 2
# for a usage error.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
workers=$((2 * $(nproc)))
preset=default
jobs="$(nproc)"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --workers) workers="$2"; shift 2 ;;
    --preset) preset="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$runs$workers$jobs" in
  *[!0-9]*) echo "soak.sh: --runs, --workers and --jobs take numbers" >&2; exit 2 ;;
esac

bash scripts/deps.sh
if [ "$workers" -gt 0 ] && ! command -v stress-ng > /dev/null 2>&1; then
  echo "Installing stress-ng"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq stress-ng
fi

. scripts/clean-env.sh
zeva_clean_environment

build="build/$preset"
cmake --preset "$preset" > /dev/null
cmake --build --preset "$preset" -j "$jobs" > /dev/null
logs="$build/soak"
mkdir -p "$logs"

stress=""
stop_stress() {
  if [ -n "$stress" ]; then
    kill "$stress" 2> /dev/null || true
    wait "$stress" 2> /dev/null || true
    stress=""
  fi
}
trap 'stop_stress; rm -rf "$ZEVA_TEST_HOME"' EXIT
if [ "$workers" -gt 0 ]; then
  stress-ng --cpu "$workers" --quiet &
  stress=$!
  sleep 5  # let the load build up before the first run
fi

echo "Soak: $runs run(s) of the $preset suite, $jobs tests at a time, stress-ng --cpu $workers on $(nproc) cores."
passed=0
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  started=$(date +%s)
  if ctest --preset "$preset" -j "$jobs" > "$log" 2>&1; then result=passed; passed=$((passed + 1)); else result=FAILED; fi
  took=$(($(date +%s) - started))
  cp "$build/Testing/Temporary/LastTest.log" "$logs/run-$run.tests.log" 2> /dev/null || true
  summary="$(grep -E '^[0-9]+% tests passed' "$log" | tail -1 || true)"
  reruns="$(grep -c '^\[ RERUN    \].*the product told a loss' "$logs/run-$run.tests.log" 2> /dev/null || true)"
  printf 'run %d: %s  (%s) %d s, load average %s, %s told loss(es) run again\n' "$run" "$result" "${summary:-no summary}" \
    "$took" "$(cut -d' ' -f1-3 /proc/loadavg)" "${reruns:-0}"
  if [ "$result" = FAILED ]; then
    sed -n '/The following tests FAILED:/,/^Errors while running CTest/p' "$log" | sed '1d;$d'
  fi
  grep -h '^\[ RERUN    \].*told a loss' "$logs/run-$run.tests.log" 2> /dev/null | sed 's/^/    /' || true
done
stop_stress
echo "Soak: $passed of $runs run(s) passed (logs in $logs)."
[ "$passed" -eq "$runs" ]
