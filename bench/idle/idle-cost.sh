#!/usr/bin/env bash
# What Zeva Connect costs while it sits open: the real program, started on
# the virtual card under a virtual display (Xvfb), measured from outside in
# each state it spends most of its time in, side by side with an empty Qt 6
# window that wakes at the same pace and does nothing else
# (bin/bench-idle-empty-window). Both run at the same time, so the load of
# the machine weighs on both alike, and the ratio of the two is the figure
# that counts; the absolute percentages move with the machine.
#
# For each state it prints the passes per second of each (read from the
# pass counters that ZEVA_IDLE_COUNTER maps into files), their CPU time (all
# threads, the scheduler's nanoseconds from /proc) as a percentage of one
# core, the part of Zeva Connect's spent on its user-interface thread, where
# the passes run (the rest: the file thread, the audio callbacks, the card
# driver's own threads), the ratio,
# and the system calls per pass of each (perf's raw_syscalls tracepoint where
# perf can count it). Then, with strace, the calls Zeva Connect makes most in
# each state and, while the card is gone, how often it tries to connect:
#
#   state          aim
#   stopped        <= 1.2x the empty window, 1 system call a pass beyond it
#   playing        <= 1.5x
#   transferring   <= 1.5x
#   card gone      <= 0.3 % of one core, 2 connection attempts a second
#                  (next to an empty window waking every 50 ms, the pace of
#                  the program's passes then)
#
# The three states with the card there are measured again with the tape
# map's window open (View > Tape Map, chosen with xdotool's keys), which
# follows the tape on every pass; the same aims hold.
#
#   bench/idle/idle-cost.sh [BUILD_DIR] [SECONDS_PER_STATE]
#
# BUILD_DIR defaults to build/default, SECONDS_PER_STATE to 30.
# ZEVA_IDLE_PROGRAM=path measures that build of zeva-connect instead of
# BUILD_DIR's (an older one, say), next to BUILD_DIR's empty window, on the
# card of the program's own build when its folder holds a zevacard (a
# program speaks to the card it was built with), else on BUILD_DIR's.
# Several runs at once (each with its own display, card and empty window)
# compare builds under one load. Needs Xvfb;
# perf, strace and xdotool are used when installed. Everything lives in a temporary
# folder: the user's settings, tapes and card are not touched. Exit status 0
# when it measured every state (the aims are reported, not enforced: the
# figures depend on the machine and its load).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build/default}"
seconds="${2:-30}"
bin="$build/bin"
name="idle-cost"
. bench/support/setup.sh
zeva_bench_needs zevacard bench-idle-empty-window
program="${ZEVA_IDLE_PROGRAM:-$bin/zeva-connect}"
[ -x "$program" ] || { echo "$name: $program not built" >&2; exit 1; }
card="$bin/zevacard"
[ -x "$(dirname "$program")/zevacard" ] && card="$(dirname "$program")/zevacard"

zeva_bench_folder
zeva_bench_display

"$card" start --threaded >/dev/null

# The program and its two yardsticks: an empty window at the program's pace
# (1.6 ms) and one at its pace while the card is gone (50 ms).
ZEVA_IDLE_COUNTER="$work/passes" "$program" >"$work/connect.log" 2>&1 &
connect_pid=$!
zeva_bench_started "$connect_pid"
ZEVA_IDLE_COUNTER="$work/empty-passes" "$bin/bench-idle-empty-window" 1600 >"$work/empty.log" 2>&1 &
empty_pid=$!
zeva_bench_started "$empty_pid"
ZEVA_IDLE_COUNTER="$work/slow-passes" "$bin/bench-idle-empty-window" 50000 >"$work/slow.log" 2>&1 &
slow_pid=$!
zeva_bench_started "$slow_pid"

passes() { zeva_bench_passes "$1"; }
# Nanoseconds on a CPU: of every thread of a process, of its first thread.
cputime() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
uitime() { awk '{ print $1 }' "/proc/$1/task/$1/schedstat"; }

# The program is up once the splash has gone and passes are counted.
zeva_bench_wait_for_passes "$connect_pid" "$work/passes" "$work/connect.log"
[ "$(passes "$work/empty-passes")" -gt 0 ] || { echo "idle-cost: the empty window does not tick" >&2; cat "$work/empty.log" >&2; exit 1; }
sleep 2

have_perf=0
if command -v perf >/dev/null \
  && perf stat -x, -e raw_syscalls:sys_enter -p "$empty_pid" -- sleep 0.1 >/dev/null 2>&1; then
  have_perf=1
fi
have_strace=0
command -v strace >/dev/null && have_strace=1

# The system calls a process makes in SECONDS, counted by perf.
syscalls() {  # pid seconds
  perf stat -x, -e raw_syscalls:sys_enter -p "$1" -- sleep "$2" 2>&1 >/dev/null \
    | awk -F, '/raw_syscalls:sys_enter/ { print $1 + 0; found = 1 } END { if (!found) print 0 }'
}

printf '%-18s %9s %9s %7s %7s %7s %6s %9s %9s   %s\n' "state" "passes/s" "empty/s" "CPU %" "UI %" "empty %" "ratio" \
  "calls/p" "empty c/p" "aim"
measure() {  # state-name empty-pid empty-counter aim-text
  local yard_pid="$2" yard_counter="$3" t0 p0 e0 c0 u0 y0 t1 p1 e1 c1 u1 y1 calls="-" yard_calls="-"
  t0="$(date +%s%N)"; p0="$(passes "$work/passes")"; e0="$(passes "$yard_counter")"
  c0="$(cputime "$connect_pid")"; u0="$(uitime "$connect_pid")"; y0="$(cputime "$yard_pid")"
  sleep "$seconds"
  t1="$(date +%s%N)"; p1="$(passes "$work/passes")"; e1="$(passes "$yard_counter")"
  c1="$(cputime "$connect_pid")"; u1="$(uitime "$connect_pid")"; y1="$(cputime "$yard_pid")"
  if [ "$have_perf" = 1 ]; then
    # Counted apart from the CPU figures: perf's own waking is not theirs.
    local count_seconds=5 q0 f0 q1 f1
    q0="$(passes "$work/passes")"; f0="$(passes "$yard_counter")"
    local counting
    syscalls "$connect_pid" "$count_seconds" >"$work/calls" &
    counting=$!
    syscalls "$yard_pid" "$count_seconds" >"$work/yard-calls"
    wait "$counting"
    q1="$(passes "$work/passes")"; f1="$(passes "$yard_counter")"
    calls="$(awk -v n="$(cat "$work/calls")" -v p="$((q1 - q0))" 'BEGIN { printf "%.2f", p ? n / p : 0 }')"
    yard_calls="$(awk -v n="$(cat "$work/yard-calls")" -v p="$((f1 - f0))" 'BEGIN { printf "%.2f", p ? n / p : 0 }')"
  fi
  awk -v state="$1" -v aim="$4" -v p="$((p1 - p0))" -v e="$((e1 - e0))" -v c="$((c1 - c0))" -v u="$((u1 - u0))" \
    -v y="$((y1 - y0))" -v ns="$((t1 - t0))" -v calls="$calls" -v yard="$yard_calls" \
    'BEGIN { s = ns / 1e9; cpu = 100 * c / ns; ui = 100 * u / ns; empty = 100 * y / ns
             printf "%-18s %9.0f %9.0f %7.2f %7.2f %7.2f %6s %9s %9s   %s\n", state, p / s, e / s, cpu, ui, empty,
               y ? sprintf("%.2f", c / y) : "-", calls, yard, aim }'
}

# strace's count of the program's calls over a few seconds (all threads):
# the five it makes most, per pass, into the trace file of the state.
trace() {  # state-name
  [ "$have_strace" = 1 ] || return 0
  local q0 q1
  q0="$(passes "$work/passes")"
  timeout -s INT 5 strace -c -f -q -p "$connect_pid" -o "$work/strace-$1" >/dev/null 2>&1 || true
  q1="$(passes "$work/passes")"
  echo "$((q1 - q0))" >"$work/strace-$1.passes"
}
wait_mode() {  # the card's transport as `zevacard status` words it
  for _ in $(seq 100); do
    "$card" status 2>/dev/null | grep -q "^Transport: *$1" && return 0
    sleep 0.1
  done
  echo "idle-cost: the card did not reach $1" >&2
  return 1
}

# The three states with the card there: stopped, playing, transferring (the
# card's transport driven from outside, the program following it).
rolling_states() {  # name-suffix
  measure "stopped$1" "$empty_pid" "$work/empty-passes" "<= 1.2x"
  trace "stopped$1"
  "$card" play >/dev/null
  wait_mode play
  sleep 2
  measure "playing$1" "$empty_pid" "$work/empty-passes" "<= 1.5x"
  trace "playing$1"
  "$card" transport stop >/dev/null
  wait_mode stop
  "$card" record >/dev/null
  wait_mode transfer
  sleep 2
  measure "transferring$1" "$empty_pid" "$work/empty-passes" "<= 1.5x"
  trace "transferring$1"
  "$card" transport stop >/dev/null
  wait_mode stop
  sleep 1
}

# View > Tape Map, chosen with the keys as a person would (xdotool); true
# once its window shows.
open_tape_map() {
  command -v xdotool >/dev/null || return 1
  local id
  id="$(xdotool search --onlyvisible --name '^Zeva Connect' 2>/dev/null | head -n1)"
  [ -n "$id" ] || return 1
  xdotool windowfocus --sync "$id" key --delay 200 alt+v m >/dev/null 2>&1 || return 1
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^Tape Map' >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

states=("stopped" "playing" "transferring")
rolling_states ""
if open_tape_map; then
  sleep 2
  rolling_states ", map"
  states+=("stopped, map" "playing, map" "transferring, map")
else
  echo "(the tape map's window could not be opened with xdotool: no figures with it)"
fi
"$card" stop >/dev/null
sleep 2
measure "card gone" "$slow_pid" "$work/slow-passes" "<= 0.3 %, vs 50 ms"
trace "card gone"
states+=("card gone")

[ "$have_perf" = 1 ] || echo "(perf cannot count system calls here: calls per pass not measured)"
[ "$have_strace" = 1 ] || { echo "(strace is not installed: no call counts by name)"; exit 0; }
echo
echo "Zeva Connect's most frequent system calls per pass, by strace (all threads, 5 s a state):"
for state in "${states[@]}"; do
  [ -s "$work/strace-$state" ] || continue
  p="$(cat "$work/strace-$state.passes")"
  awk -v state="$state" -v p="$p" '
    $NF != "total" && $4 ~ /^[0-9]+$/ { name = $NF; n = $4; calls[name] = n }
    END {
      line = sprintf("  %-18s", state)
      k = 0
      while (k < 5) {
        best = ""; top = -1
        for (c in calls) if (calls[c] > top) { top = calls[c]; best = c }
        if (best == "") break
        line = line sprintf(" %s %.2f", best, p ? top / p : 0)
        delete calls[best]; k++
      }
      print line
    }' "$work/strace-$state"
done
if [ -s "$work/strace-card gone" ]; then
  # A look for the card is a stat of its socket (newfstatat), a connection
  # attempt a connect once the socket is there.
  awk '$4 ~ /^[0-9]+$/ && $NF == "connect" { c = $4 } $4 ~ /^[0-9]+$/ && $NF == "newfstatat" { s = $4 }
       END { printf "  card gone: %.1f looks for the card (stat) and %.1f connection attempts a second\n", s / 5, c / 5 }' \
    "$work/strace-card gone"
fi
