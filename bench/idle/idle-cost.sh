#!/usr/bin/env bash
# What Zeva Connect costs while it sits open: the real program, started on
# the virtual card under a virtual display (Xvfb), measured from outside in
# each state it spends most of its time in. For each state it prints the
# idle passes per second (read from the program's pass counter, which
# ZEVA_IDLE_COUNTER maps into a file) and the process's own CPU time (user +
# system, all threads, from /proc) as a percentage of one core, next to the
# aims:
#
#   stopped        at least 500 passes/s, at most 3 % of one core
#   playing        at least 500 passes/s, at most 5 %
#   transferring   at least 500 passes/s, at most 5 %
#   card gone      at most 1 % (the program then polls for the card slowly)
#
#   bench/idle/idle-cost.sh [BUILD_DIR] [SECONDS_PER_STATE]
#
# BUILD_DIR defaults to build/default, SECONDS_PER_STATE to 30. Needs Xvfb.
# Everything lives in a temporary folder: the user's settings, tapes and card
# are not touched. Exit status 0 when it measured every state (the aims are
# reported, not enforced: the figures depend on the machine and its load).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build/default}"
seconds="${2:-30}"
bin="$build/bin"
for program in zeva-connect zevacard; do
  [ -x "$bin/$program" ] || { echo "idle-cost: $bin/$program not built" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "idle-cost: Xvfb is not installed (scripts/deps.sh installs it)" >&2; exit 1; }

work="$(mktemp -d /tmp/zeva-idle-cost-XXXXXX)"
xvfb_pid=""
connect_pid=""
cleanup() {
  [ -n "$connect_pid" ] && kill "$connect_pid" 2>/dev/null && wait "$connect_pid" 2>/dev/null || true
  "$bin/zevacard" stop >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" ZEVACARD_RUNTIME_DIR="$work/card" ZEVA_REGISTRY_DIR="$work/registry"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$ZEVACARD_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A display of its own: Xvfb picks a free number and writes it to fd 3.
exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "idle-cost: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM

"$bin/zevacard" start --threaded >/dev/null

counter="$work/passes"
ZEVA_IDLE_COUNTER="$counter" "$bin/zeva-connect" >"$work/connect.log" 2>&1 &
connect_pid=$!

passes() { od -An -t u8 -N 8 "$counter" 2>/dev/null | tr -d ' ' || echo 0; }
cputicks() { awk '{ print $14 + $15 }' "/proc/$connect_pid/stat"; }
uiticks() { awk '{ print $14 + $15 }' "/proc/$connect_pid/task/$connect_pid/stat"; }
ticks_per_second="$(getconf CLK_TCK)"

# The program is up once the splash has gone and passes are counted.
for _ in $(seq 300); do
  kill -0 "$connect_pid" 2>/dev/null || { echo "idle-cost: zeva-connect ended" >&2; cat "$work/connect.log" >&2; exit 1; }
  [ "$(passes)" -gt 100 ] 2>/dev/null && break
  sleep 0.1
done
[ "$(passes)" -gt 100 ] || { echo "idle-cost: zeva-connect ran no idle pass" >&2; exit 1; }
sleep 2

# CPU % is the whole process; "UI thread" is the part of it spent on the
# user-interface thread, where the idle passes run (the rest: the file
# thread, the audio callbacks, the card driver's own threads).
printf '%-14s %10s %8s %10s   %s\n' "state" "passes/s" "CPU %" "UI thread" "aim"
measure() {  # state-name aim-text
  local p0 c0 u0 p1 c1 u1
  p0="$(passes)"; c0="$(cputicks)"; u0="$(uiticks)"
  sleep "$seconds"
  p1="$(passes)"; c1="$(cputicks)"; u1="$(uiticks)"
  awk -v state="$1" -v aim="$2" -v p="$((p1 - p0))" -v c="$((c1 - c0))" -v u="$((u1 - u0))" -v s="$seconds" \
    -v hz="$ticks_per_second" \
    'BEGIN { printf "%-14s %10.0f %8.2f %10.2f   %s\n", state, p / s, 100 * c / hz / s, 100 * u / hz / s, aim }'
}
wait_mode() {  # the card's transport as `zevacard status` words it
  for _ in $(seq 100); do
    "$bin/zevacard" status 2>/dev/null | grep -q "^Transport: *$1" && return 0
    sleep 0.1
  done
  echo "idle-cost: the card did not reach $1" >&2
  return 1
}

measure "stopped" ">= 500 passes/s, <= 3 %"
"$bin/zevacard" play >/dev/null
wait_mode play
sleep 2
measure "playing" ">= 500 passes/s, <= 5 %"
"$bin/zevacard" transport stop >/dev/null
wait_mode stop
"$bin/zevacard" record >/dev/null
wait_mode transfer
sleep 2
measure "transferring" ">= 500 passes/s, <= 5 %"
"$bin/zevacard" transport stop >/dev/null
wait_mode stop
sleep 1
"$bin/zevacard" stop >/dev/null
sleep 2
measure "card gone" "<= 1 %"
