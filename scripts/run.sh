#!/usr/bin/env bash
# Builds the suite (build/run) and runs Zeva Connect on the virtual card.
# Installs what is missing first. The card keeps its tapes in
# ${XDG_DATA_HOME:-~/.local/share}/zevacard, so recordings survive; it keeps
# running after Zeva Connect ends (stop it with: build/run/bin/zevacard stop).
#
#   scripts/run.sh [zevacard start options]   e.g. --machines 8 --rate 44100
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVA_TESTS=OFF -DZEVA_BENCH=OFF > build-run.log 2>&1 \
  || { cat build-run.log; exit 1; }
cmake --build build/run -j "$(nproc)" >> build-run.log 2>&1 || { tail -40 build-run.log; exit 1; }
rm -f build-run.log

bin="build/run/bin"
if "$bin/zevacard" status > /dev/null 2>&1; then
  echo "The virtual card is already running:"
else
  data="${XDG_DATA_HOME:-$HOME/.local/share}/zevacard"
  "$bin/zevacard" start --data "$data" "$@"
fi
"$bin/zevacard" status

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo
  echo "There is no desktop here (DISPLAY is not set), so Zeva Connect cannot open its window."
  echo "Run this command from a desktop session, or under a virtual one: xvfb-run -a bash scripts/run.sh"
  echo "The card keeps running; the command-line tools work without a desktop:"
  echo "  $bin/zeva-transfer --help     $bin/zevacard --help     $bin/zeva-fileinfo --help"
  exit 1
fi
exec "$bin/zeva-connect"
