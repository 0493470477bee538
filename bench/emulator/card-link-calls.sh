#!/usr/bin/env bash
# What Zeva Connect asks of the system to follow the card: the real program,
# started on the virtual card under a virtual display (Xvfb) and traced from
# outside with strace, in three states of the card:
#
#   there          the card runs, the transport stands
#   stopped        `zevacard stop`: the card is gone, its socket removed
#   killed         a new card killed with SIGKILL: gone, its socket left behind
#
# For each state it prints the idle passes per second (the program's pass
# counter, ZEVA_IDLE_COUNTER) and, per second, the poll calls (the event
# loop's own, one a pass, among them), the stat calls (a look whether a
# card's socket is there), the socket and connect calls (attempts to reach a
# card) and all system calls of the program, next to the aims: while the
# card is there at most one system call per idle pass to ask whether it is
# alive; while it is gone, the program looks twice a second and does not
# knock on a dead card's socket more often than that.
#
#   bench/emulator/card-link-calls.sh [BUILD_DIR] [SECONDS_PER_STATE]
#
# BUILD_DIR defaults to build/default, SECONDS_PER_STATE to 10. Needs Xvfb
# and strace. Everything lives in a temporary folder: the user's settings,
# tapes and card are not touched. The figures are reported, not enforced.
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build/default}"
seconds="${2:-10}"
bin="$build/bin"
name="card-link-calls"
. bench/support/setup.sh
zeva_bench_needs zeva-connect zevacard
command -v strace >/dev/null || { echo "$name: strace is not installed" >&2; exit 1; }

zeva_bench_folder
# The build's own libraries and card drivers first, so that a copy of an
# older build (to compare with) runs with its own.
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
zeva_bench_display

"$bin/zevacard" start --threaded --data "$work/tapes" >/dev/null

counter="$work/passes"
ZEVA_IDLE_COUNTER="$counter" "$bin/zeva-connect" >"$work/connect.log" 2>&1 &
connect_pid=$!
zeva_bench_started "$connect_pid"
passes() { zeva_bench_passes "$counter"; }
zeva_bench_wait_for_passes "$connect_pid" "$counter" "$work/connect.log"
sleep 2

printf '%-9s %9s %9s %9s %9s %9s %11s %9s   %s\n' "state" "passes/s" "poll/s" "stat/s" "socket/s" "connect/s" \
  "syscalls/s" "poll/pass" "aim"
measure() {  # state-name aim-text
  local p0 p1 trace="$work/strace-$1"
  p0="$(passes)"
  timeout -s INT "$seconds" strace -f -c -qq -o "$trace" -p "$connect_pid" >/dev/null 2>&1 || true
  p1="$(passes)"
  awk -v state="$1" -v aim="$2" -v p="$((p1 - p0))" -v s="$seconds" '
    # strace -c: % time, seconds, usecs/call, calls, [errors], syscall
    $NF == "poll" || $NF == "ppoll" { poll += $4 }
    $NF == "stat" || $NF == "newfstatat" || $NF == "statx" || $NF == "lstat" { looks += $4 }
    $NF == "socket" { sock = $4 }
    $NF == "connect" { conn = $4 }
    $NF == "total" { total = $4 }
    END {
      printf "%-9s %9.0f %9.1f %9.1f %9.1f %9.1f %11.0f %9.2f   %s\n", state, p / s, poll / s, looks / s, sock / s, conn / s,
        total / s, (p > 0 ? poll / p : 0), aim
    }' "$trace"
}

measure there "<= 1 system call per pass to ask whether the card is alive"
"$bin/zevacard" stop >/dev/null
sleep 2
measure stopped "looks twice a second, no socket to try"
"$bin/zevacard" start --threaded --data "$work/tapes" >/dev/null
sleep 3
kill -9 "$(cat "$ZEVACARD_RUNTIME_DIR/card.pid")"
sleep 2
measure killed "at most 2 attempts a second on the dead socket"
