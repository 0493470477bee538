# Sourced by the record benchmarks after they set `name` and `bin`: checks
# that the programs they run are built, and gives them a temporary folder
# ($work) with a home, runtime, card and registry folders of their own, so
# the user's settings, tapes and card are never touched. At exit the card
# started there is stopped and the folder removed.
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

zeva_bench_cleanup() {
  "$bin/zevacard" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
