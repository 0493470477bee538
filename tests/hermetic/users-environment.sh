#!/usr/bin/env bash
# The suite run by a user whose environment points at their own things:
# ZEVA_REGISTRY_DIR at their registry (their driver registered, their
# preferences), ZEVACARD_RUNTIME_DIR at their own card (running, a take on
# its tape, parked at 00:00:05.00), HOME and the XDG folders at their home
# (preferences and tapes there too). The tests that meet these things (the
# programs, the tools, the registry, the card, the driver, the widgets, the
# window's start-up, zeva-transfer) run from this environment and must pass;
# afterwards every file of the user's is as it was, and the user's card has
# heard nothing, moved nothing, lost nothing and lives on.
#
#   users-environment.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build="$1"
source="$2"
bin="$build/bin"
# Four at a time, or one a core on a smaller machine: more tests than cores
# starve the programs that run in real time or under a display.
cores="$(nproc)"
jobs="${ZEVA_USERS_ENVIRONMENT_JOBS:-$((cores < 4 ? cores : 4))}"

user="$(mktemp -d "${TMPDIR:-/tmp}/zeva-a-user-XXXXXX")"
cleanup() {
  ZEVACARD_RUNTIME_DIR="$user/card" "$bin/zevacard" stop > /dev/null 2>&1 || true
  rm -rf "$user"
}
trap cleanup EXIT

export HOME="$user/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$user/session"
export ZEVA_REGISTRY_DIR="$user/registry"
export ZEVACARD_RUNTIME_DIR="$user/card"
mkdir -p "$HOME/.config/zeva/registry" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$ZEVA_REGISTRY_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The user's things.
cp "$source/fuzz/registry/corpus/preferences.reg" "$ZEVA_REGISTRY_DIR/user.reg"
cp "$source/fuzz/registry/corpus/preferences.reg" "$HOME/.config/zeva/registry/user.reg"
"$bin/zeva-asioreg" register "$build/lib/libZevaAsio.so" > /dev/null
"$bin/zevacard" start --data "$XDG_DATA_HOME/zevacard" --machines 4 --threaded > /dev/null
sox -n -r 48000 -b 24 -c 1 "$user/take.wav" synth 2 sine 440 vol 0.5
"$bin/zevacard" load "$user/take.wav" --machine 1 --track 1 --at 00:00:10.00 > /dev/null
"$bin/zevacard" locate 00:00:05.00 > /dev/null
for _ in $(seq 100); do
  "$bin/zevacard" status | grep -q 'Transport:   stop' && break
  sleep 0.1
done

# What the user has: every file (the card's runtime folder and tapes apart:
# the card's own words stand for them), the card's state and what it heard.
files() { (cd "$user" && find . -path ./card -prune -o -path ./ctest -prune -o -path ./home/.local/share/zevacard -prune -o -type f -print0 \
  | sort -z | xargs -0 sha256sum); }
card() {
  "$bin/zevacard" status --json | tr ',' '\n' \
    | grep -E '"(pid|generation|transport|position|messages|lostFrames|recordReady|threaded|role|rate|clients|openDevices|mtc)"'
  "$bin/zevacard" messages
  "$bin/zevacard" dump "$user/tape-now.wav" --machine 1 --tracks 1 --from 00:00:09.00 --length 4 --force > /dev/null
  sha256sum < "$user/tape-now.wav"
  rm -f "$user/tape-now.wav"
}
filesBefore="$(files)"
cardBefore="$(card)"

# The tests, from the user's shell. ctest keeps its log in a folder of its
# own here (not in the build, where the run that started this test keeps
# its own). The install tests stay out: they meet none of the user's things,
# and they make and read the build's installed tree and package, which the
# run that started this one does at the same time.
runner="$user/ctest"
mkdir -p "$runner"
printf 'subdirs("%s")\n' "$build" > "$runner/CTestTestfile.cmake"
status=0
(cd "$runner" && ctest -j "$jobs" --output-on-failure --timeout 600 -LE 'engine|mainwindow|support|hermetic|install') || status=1
(cd "$runner" && ctest -j "$jobs" --output-on-failure --timeout 600 -R '^Startup\.|^TransferTool\.') || status=1
[ "$status" -eq 0 ] || { echo "FAILED: the suite failed in a user's environment"; exit 1; }

filesAfter="$(files)"
cardAfter="$(card)"
if [ "$filesBefore" != "$filesAfter" ]; then
  echo "FAILED: the suite touched the user's files:"
  diff <(echo "$filesBefore") <(echo "$filesAfter") || true
  exit 1
fi
if [ "$cardBefore" != "$cardAfter" ]; then
  echo "FAILED: the suite reached the user's card:"
  diff <(echo "$cardBefore") <(echo "$cardAfter") || true
  exit 1
fi
echo "The suite passed in a user's environment and left the user's card, registry, preferences and tapes as they were."
