#!/usr/bin/env bash
# Builds the suite (build/run) and runs Zeva Connect on the virtual card.
# Installs what is missing first. The card keeps its tapes in
# ${XDG_DATA_HOME:-~/.local/share}/zevacard, so recordings survive.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVA_TESTS=OFF -DZEVA_BENCH=OFF
cmake --build build/run -j "$(nproc)"

bin="build/run/bin"
echo
echo "Built programs in $bin:"
ls -1 "$bin" 2>/dev/null | sed 's/^/  /' || true

if [ ! -x "$bin/zevacard" ]; then
  echo "The virtual card (zevacard) is not built yet: nothing to run."
  exit 0
fi
data="${XDG_DATA_HOME:-$HOME/.local/share}/zevacard"
"$bin/zevacard" start --data "$data" || true
"$bin/zevacard" status || true

if [ -x "$bin/zeva-connect" ]; then
  exec "$bin/zeva-connect"
fi
echo "Zeva Connect itself is not built yet; the virtual card is running (zevacard status, zevacard stop)."
