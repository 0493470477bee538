#!/usr/bin/env bash
# Runs every test of the suite: installs what is missing, checks the code
# style (scripts/check-format.sh), configures and builds
# from scratch in build/<preset>, runs ctest, then builds the libFuzzer targets
# with clang (build/fuzz) and runs each for a short fixed time.
#
#   scripts/test.sh            default build (what CI runs)
#   scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh tsan       ThreadSanitizer
#
# ZEVA_KEEP_BUILD=1 keeps an existing build folder (faster for developers).
# ZEVA_NO_FUZZ=1 skips the libFuzzer stage.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-default}"
jobs="$(nproc)"

bash scripts/deps.sh

# One style: a file out of it fails the run before anything is built.
bash scripts/check-format.sh

build="build/${preset}"
if [ "${ZEVA_KEEP_BUILD:-0}" != "1" ]; then
  rm -rf "$build"
fi
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"

if [ "${ZEVA_NO_FUZZ:-0}" != "1" ] && [ "$preset" = "default" ]; then
  if [ "${ZEVA_KEEP_BUILD:-0}" != "1" ]; then
    rm -rf build/fuzz
  fi
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs" --target fuzzers
  ctest --preset fuzz -j "$jobs"
fi
