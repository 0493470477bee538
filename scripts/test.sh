#!/usr/bin/env bash
# Runs every test of the suite: installs what is missing, checks the code
# style (scripts/check-format.sh), configures and builds
# from scratch in build/<preset>, runs ctest, then builds the libFuzzer targets
# with clang (build/fuzz) and runs each for a short fixed time.
#
#   scripts/test.sh            default build (what CI runs first)
#   scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh tsan       ThreadSanitizer
#
# ZEVA_KEEP_BUILD=1 keeps an existing build folder (faster for developers).
# ZEVA_NO_FUZZ=1 skips the libFuzzer stage.
# ZEVA_FUZZ_SECONDS=N runs each fuzz target N seconds (default 20).
# ZEVA_WERROR=ON makes compiler warnings in the suite's code errors (CI).
# ZEVA_TEST_LABELS="engine mainwindow ..." builds and runs only the tests with
# one of these labels (ctest -L; the build targets tests_<label>).
#
# The tests run from an environment without the user's ZEVA_REGISTRY_DIR,
# ZEVACARD_RUNTIME_DIR, XDG folders and display, with a home of their own
# (scripts/clean-env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-default}"
jobs="$(nproc)"

bash scripts/deps.sh

# One style: a file out of it fails the run before anything is built.
bash scripts/check-format.sh

. scripts/clean-env.sh
zeva_clean_environment

# Each step says how long it took, and the processor time its programs used
# (CI keeps within its time this way; on a busy machine the second tells what
# the step costs).
step_started=0
step_cpu=0
times_file="$ZEVA_TEST_HOME/.times"
# The processor seconds of the programs this script ran and waited for so far
# (`times` runs in this shell: a command substitution would count its own).
children_cpu() {
  times > "$times_file"
  tail -1 "$times_file" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%d", t }'
}
step() {
  step_started=$(date +%s)
  children_cpu > "$times_file.step"
  step_cpu=$(cat "$times_file.step")
}
took() {
  children_cpu > "$times_file.step"
  echo "scripts/test.sh $preset: $1 took $(($(date +%s) - step_started)) s ($(($(cat "$times_file.step") - step_cpu)) s of processor time)"
}

build="build/${preset}"
if [ "${ZEVA_KEEP_BUILD:-0}" != "1" ]; then
  rm -rf "$build"
fi
labels=()
targets=()
if [ -n "${ZEVA_TEST_LABELS:-}" ]; then
  read -r -a chosen <<< "$ZEVA_TEST_LABELS"
  labels=(-L "^($(IFS='|'; echo "${chosen[*]}"))\$")
  targets=(--target)
  for label in "${chosen[@]}"; do targets+=("tests_$label"); done
fi
step
cmake --preset "$preset" -DZEVA_WERROR="${ZEVA_WERROR:-OFF}"
cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
took "the build"
step
ctest --preset "$preset" -j "$jobs" "${labels[@]}"
took "the tests"

if [ "${ZEVA_NO_FUZZ:-0}" != "1" ] && [ "$preset" = "default" ]; then
  if [ "${ZEVA_KEEP_BUILD:-0}" != "1" ]; then
    rm -rf build/fuzz
  fi
  step
  cmake --preset fuzz -DZEVA_FUZZ_SECONDS="${ZEVA_FUZZ_SECONDS:-20}"
  cmake --build --preset fuzz -j "$jobs" --target fuzzers
  ctest --preset fuzz -j "$jobs"
  took "the fuzz stage"
fi
