# shellcheck shell=bash
# Sourced by the benchmark scripts after they set `name` and `bin`: checks
# that the programs they run are built, and gives them a temporary folder
# ($work) with a home, runtime, card and registry folders of their own, so
# the user's settings, tapes and card are never touched; for the scripts
# that run Zeva Connect, a virtual display of its own and the program's
# pass counter. At exit the programs they started (zeva_bench_started), the
# card and the display are stopped and the folder removed.
zeva_bench_needs() {
  for program in "$@"; do
    [ -x "$bin/$program" ] || { echo "$name: $bin/$program not built" >&2; exit 1; }
  done
}

zeva_bench_folder() {
  work="$(mktemp -d "/tmp/zeva-$name-XXXXXX")"
  trap 'zeva_bench_cleanup' EXIT
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_RUNTIME_DIR="$work/run" ZEVACARD_RUNTIME_DIR="$work/card" ZEVA_REGISTRY_DIR="$work/registry"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$ZEVACARD_RUNTIME_DIR" "$work/tapes" "$work/takes" "$work/files"
  chmod 700 "$XDG_RUNTIME_DIR" "$ZEVACARD_RUNTIME_DIR"
}

zeva_bench_pids=()
xvfb_pid=""
# A program the script started in the background ($! after it): ended at exit.
zeva_bench_started() { zeva_bench_pids+=("$1"); }

zeva_bench_cleanup() {
  local pid
  for pid in ${zeva_bench_pids[@]+"${zeva_bench_pids[@]}"}; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  # The card tool of the script ($card) when it runs another build's card.
  "${card:-$bin/zevacard}" stop >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# A display of its own: Xvfb picks a free number and writes it to fd 3.
# Sets DISPLAY; Qt then draws on it (not offscreen).
zeva_bench_display() {
  command -v Xvfb >/dev/null || { echo "$name: Xvfb is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
  exec 3<> "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "$name: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  unset QT_QPA_PLATFORM
}

# The passes a program's ZEVA_IDLE_COUNTER file has counted so far.
zeva_bench_passes() { od -An -t u8 -N 8 "$1" 2>/dev/null | tr -d ' ' || echo 0; }

# Waits until Zeva Connect (PID, its counter file and its log) is up: the
# splash gone and passes counted.
zeva_bench_wait_for_passes() {  # pid counter log
  for _ in $(seq 300); do
    kill -0 "$1" 2>/dev/null || { echo "$name: zeva-connect ended" >&2; cat "$3" >&2; exit 1; }
    [ "$(zeva_bench_passes "$2")" -gt 100 ] 2>/dev/null && break
    sleep 0.1
  done
  [ "$(zeva_bench_passes "$2")" -gt 100 ] || { echo "$name: zeva-connect ran no idle pass" >&2; exit 1; }
}
