#!/usr/bin/env bash
# The installed suite works on its own, wherever it is moved:
#
#   install-tree-test.sh BUILD_DIR SOURCE_DIR CARD_SPEED
#
# installs the build with `cmake --install` (DESTDIR and a prefix, as a
# packager does) into a temporary folder, moves the installed tree to another
# path, and from there, with a fresh HOME, runtime, data and registry folder
# and no display:
#   - checks every program's and library's run path is relative to itself
#     ($ORIGIN...) and that the loader finds the suite's libraries in the tree;
#   - answers --version with every program;
#   - starts the card, plays a sound file onto tape and records it back with
#     zeva-transfer, and compares the samples with sox;
#   - registers ZevaAsio from the tree and streams through it with
#     zeva-asiohost --seconds 1;
#   - starts zeva-connect on the offscreen platform until it has opened the
#     card's devices, then ends it as the session does (SIGTERM);
# with the loader logging every file it opens (LD_DEBUG=files), which must
# never be one of the build or source folder.
set -euo pipefail

build=$(cd "$1" && pwd -P)
source=$(cd "$2" && pwd -P)
speed=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/zeva-install-tree.XXXXXX")
tree=$work/moved
card_started=0
cleanup() {
  if [ "$card_started" = 1 ]; then
    timeout 30 "$tree/bin/zevacard" stop > /dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "--- $(date +%T.%N | cut -c1-12) $*"; }

step "cmake --install into DESTDIR, prefix /opt/zeva"
DESTDIR=$work/stage cmake --install "$build" --prefix /opt/zeva > "$work/install.log" \
  || { cat "$work/install.log"; fail "cmake --install failed"; }
mv "$work/stage/opt/zeva" "$tree"
rm -rf "$work/stage"

step "what is installed, in its standard places"
programs=(zeva-connect zevacard zeva-transfer zeva-fileinfo zeva-asiohost zeva-asioreg zeva-jack)
libraries=(libZevaKolAPI.so libZeva16.so libZevaAsio.so libzeva_multimedia.so libZevaKolMM.so libZevaKolVxd.so)
id=com.orvune.ZevaConnect
for p in "${programs[@]}"; do
  [ -x "$tree/bin/$p" ] || fail "bin/$p is not installed"
  [ -s "$tree/share/man/man1/$p.1" ] || fail "share/man/man1/$p.1 is not installed"
  [ -s "$tree/share/bash-completion/completions/$p" ] || fail "the completion of $p is not installed"
done
for l in "${libraries[@]}"; do [ -f "$tree/lib/zeva/$l" ] || fail "lib/zeva/$l is not installed"; done
for f in "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
  "share/icons/hicolor/scalable/apps/$id.svg" "share/icons/hicolor/48x48/apps/$id.png" \
  "share/icons/hicolor/256x256/apps/$id.png" share/doc/zeva-connect/README.md; do
  [ -s "$tree/$f" ] || fail "$f is not installed"
done

step "run paths relative to each file"
for f in "$tree"/bin/* "$tree"/lib/zeva/*.so; do
  dynamic=$(readelf -d "$f")
  if grep -q '(RPATH)' <<< "$dynamic"; then fail "$f has an RPATH (the loader would prefer it to LD_LIBRARY_PATH)"; fi
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<< "$dynamic")
  [ -n "$runpath" ] || fail "$f has no RUNPATH"
  IFS=: read -r -a entries <<< "$runpath"
  for e in "${entries[@]}"; do
    case $e in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$f has the run path entry $e, which does not move with the tree" ;;
    esac
  done
  # Every library of the suite the file needs is found in the tree.
  while read -r name _ path _; do
    case $name in
      libZeva* | libzeva*) [[ $path == "$tree/"* ]] || fail "$f: $name resolves to $path, not into the tree" ;;
    esac
  done < <(ldd "$f" | grep '=>')
done

# The environment of a user who has never run the suite, and nothing that
# could lead the programs back to the build.
home=$work/home
mkdir -p "$home" "$work/xdg-runtime"
chmod 700 "$work/xdg-runtime"
env_of_user=(env -i
  "PATH=$tree/bin:/usr/bin:/bin" "HOME=$home" "USER=${USER:-tester}"
  "XDG_CONFIG_HOME=$home/.config" "XDG_DATA_HOME=$home/.local/share" "XDG_CACHE_HOME=$home/.cache"
  "XDG_RUNTIME_DIR=$work/xdg-runtime" "ZEVACARD_RUNTIME_DIR=$work/card-runtime"
  "ZEVA_REGISTRY_DIR=$work/registry" "TMPDIR=$work"
  "LD_DEBUG=files" "LD_DEBUG_OUTPUT=$work/loader")
run() { "${env_of_user[@]}" "$@"; }

step "--version of every program"
for p in "${programs[@]}"; do
  line=$(run timeout 20 "$p" --version) || fail "$p --version failed"
  [[ $line =~ ^$p\ \(Zeva\ Connect\)\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$p --version says: $line"
done

step "the card"
run timeout 30 zevacard start --threaded --speed "$speed" --data "$work/tapes" || fail "zevacard start failed"
card_started=1
run timeout 10 zevacard status > /dev/null || fail "zevacard status failed"

step "a zeva-transfer round trip"
sox -n -r 48000 -b 16 -c 1 "$work/tone.wav" synth 1 sine 440 vol 0.5
# A short roll before and after: the round trip needs no more.
roll=(--preroll 1 --postroll 0.5)
run timeout 120 zeva-transfer --quiet "${roll[@]}" --to 1="$work/tone.wav" || fail "zeva-transfer --to failed"
run timeout 120 zeva-transfer --quiet "${roll[@]}" --from 1="$work/back.wav" --auto --start 00:00:00.00 \
  --end 00:00:01.00 || fail "zeva-transfer --from failed"
cmp <(sox "$work/tone.wav" -t raw -) <(sox "$work/back.wav" -D -b 16 -t raw -) \
  || fail "the samples recorded back from tape differ from the file played onto it"
run timeout 20 zeva-fileinfo "$work/back.wav" > /dev/null || fail "zeva-fileinfo cannot read the recording"

step "ZevaAsio registered from the tree, zeva-asiohost --seconds 1"
run timeout 20 zeva-asioreg register "$tree/lib/zeva/libZevaAsio.so" > /dev/null || fail "zeva-asioreg register failed"
run timeout 20 zeva-asioreg list | grep -qF "$tree/lib/zeva/libZevaAsio.so" || fail "the driver is not registered from the tree"
host=$(run timeout 60 zeva-asiohost --seconds 1) || fail "zeva-asiohost failed: $host"
switches=$(sed -n 's/^Switches: \([0-9]*\).*/\1/p' <<< "$host")
[ "${switches:-0}" -gt 0 ] || fail "zeva-asiohost saw no buffer switch: $host"

step "zeva-connect from the tree"
# Started directly (not through run, a function a subshell would run), so the
# pid is the program's own.
"${env_of_user[@]}" QT_QPA_PLATFORM=offscreen zeva-connect > "$work/connect.log" 2>&1 &
connect=$!
opened=0
# "Did not start" limit: the program opens the card's devices within a second
# or two; 60 s is far beyond that on a loaded machine.
for _ in $(seq 600); do
  status=$(run zevacard status --json 2> /dev/null || true)
  if [[ $status =~ \"openDevices\":[[:space:]]*([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge 8 ]; then
    opened=1
    break
  fi
  kill -0 "$connect" 2> /dev/null || break
  sleep 0.1
done
[ "$opened" = 1 ] || { cat "$work/connect.log"; kill "$connect" 2> /dev/null || true; fail "zeva-connect did not open the card's devices"; }
kill -TERM "$connect"
# "Did not end" limit: it ends at once; after 30 s it is killed.
sleep 30 > /dev/null 2>&1 &
limit=$!
wait -n "$connect" "$limit" || true
if kill -0 "$limit" 2> /dev/null; then
  kill "$limit"
  code=0
  wait "$connect" || code=$?
  [ "$code" = 0 ] || { cat "$work/connect.log"; fail "zeva-connect ended with $code on SIGTERM"; }
else
  kill -KILL "$connect"
  fail "zeva-connect did not end within 30 s of SIGTERM"
fi

run timeout 30 zevacard stop > /dev/null || fail "zevacard stop failed"
card_started=0

step "nothing was loaded from the build or the source folder"
compgen -G "$work/loader.*" > /dev/null || fail "the loader wrote no log (LD_DEBUG)"
if grep -lF -e "$build" -e "$source" "$work"/loader.* > /dev/null; then
  grep -hF -e "$build" -e "$source" "$work"/loader.* | head -5
  fail "a program loaded a file from the build or source folder"
fi
# The loader names a library by the path it found it under, through the run
# path or beside its user ("bin/../lib/zeva/").
for plugin in libZevaKolMM.so libZevaKolVxd.so libZevaAsio.so libZevaKolAPI.so; do
  grep -qE "calling init: $tree/(bin/\.\./)?lib/zeva/$plugin\$" "$work"/loader.* \
    || fail "$plugin was never loaded from the tree"
done

echo "The installed suite works from $tree."
