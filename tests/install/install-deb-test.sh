#!/usr/bin/env bash
# The Debian package:
#
#   install-deb-test.sh BUILD_DIR VERSION
#
# makes the .deb with cpack (into a temporary folder), checks what it
# declares (name, version, the packages of the libraries it needs) and that
# it holds the same files as `cmake --install`, unpacks it, moves the
# unpacked tree elsewhere and runs its programs from there: --version, the
# card started and stopped, ZevaAsio loaded by zeva-asiohost.
set -euo pipefail

build=$(cd "$1" && pwd -P)
version=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/zeva-install-deb.XXXXXX")
root=$work/moved
card_started=0
cleanup() {
  if [ "$card_started" = 1 ]; then
    timeout 30 "$root/usr/bin/zevacard" stop > /dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "--- $*"; }

step "cpack -G DEB"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" > "$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(compgen -G "$work/package/*.deb" | head -1) || true
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "cpack made no .deb"; }
grep -qi "warning" "$work/cpack.log" && { cat "$work/cpack.log"; fail "cpack warned"; }

step "what the package declares"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zeva-connect ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the suite is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# What the programs and libraries need, found by dpkg-shlibdeps: Qt for the
# window, libsndfile for the card and the ASIO host, libcrypto (libssl3) for
# the tools' hashes, and the C and C++ run-time.
needed=$(sed -e 's/ *([^)]*)//g' -e 's/ *[,|] */\n/g' <<< "$depends")
for package in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libsndfile1 libssl3; do
  grep -qxF "$package" <<< "$needed" || fail "Depends lacks $package: $depends"
done
# The suite's own libraries come with it: no package may be asked for them.
if grep -qi "zeva" <<< "$depends"; then fail "Depends names the suite's own libraries: $depends"; fi

step "the same files as cmake --install"
DESTDIR=$work/stage cmake --install "$build" --prefix /usr > /dev/null
(cd "$work/stage" && find . -type f | sort) > "$work/installed.txt"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort > "$work/packaged.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" || fail "the package and cmake --install hold different files"
rm -rf "$work/stage"

step "unpacked, moved, and run from there"
dpkg-deb -x "$deb" "$work/unpacked"
mv "$work/unpacked" "$root"
home=$work/home
mkdir -p "$home"
run() {
  env -i "PATH=$root/usr/bin:/usr/bin:/bin" "HOME=$home" "XDG_CONFIG_HOME=$home/.config" \
    "XDG_DATA_HOME=$home/.local/share" "XDG_RUNTIME_DIR=$work/xdg" "ZEVACARD_RUNTIME_DIR=$work/card-runtime" \
    "ZEVA_REGISTRY_DIR=$work/registry" "TMPDIR=$work" "$@"
}
for p in zeva-connect zevacard zeva-transfer zeva-fileinfo zeva-asiohost zeva-asioreg zeva-jack; do
  line=$(run timeout 20 "$p" --version) || fail "$p --version failed"
  [ "$line" = "$p (Zeva Connect) $version" ] || fail "$p --version says: $line"
done
run timeout 30 zevacard start --data "$work/tapes" > /dev/null || fail "zevacard start failed"
card_started=1
run timeout 20 zeva-asioreg register "$root/usr/lib/zeva/libZevaAsio.so" > /dev/null || fail "register failed"
host=$(run timeout 30 zeva-asiohost --seconds 0) || fail "zeva-asiohost failed: $host"
grep -qF "Driver: ZEVA ASIO (version 1) from $root/usr/lib/zeva/libZevaAsio.so" <<< "$host" \
  || fail "zeva-asiohost did not load the packaged driver: $host"
run timeout 30 zevacard stop > /dev/null || fail "zevacard stop failed"
card_started=0

echo "The package $(basename "$deb") works unpacked at $root."
