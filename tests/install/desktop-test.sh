#!/usr/bin/env bash
# What a desktop reads of the suite:
#
#   desktop-test.sh SOURCE_DATA_DIR BUILD_DATA_DIR VERSION
#
# the desktop entry passes desktop-file-validate and the metainfo appstreamcli
# validate (offline); both name the same application, icon and launcher; the
# metainfo's newest release is the suite's version and it provides exactly the
# programs the suite installs; the icon's PNG renderings are square PNGs of
# the size of their folder, the scalable one an SVG.
set -euo pipefail

data=$1
built=$2
version=$3
id=com.orvune.ZevaConnect
desktop=$data/$id.desktop
metainfo=$data/$id.metainfo.xml
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate says: $out"
# Without the network (URLs are not fetched); pedantic notes are no failure,
# warnings and errors are.
out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
if grep -qE '^[EW]:' <<< "$out"; then fail "appstreamcli validate: $out"; fi

entry() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$desktop"; }
[ "$(entry Icon)" = "$id" ] || fail "the desktop entry's icon is $(entry Icon), not $id"
[ "$(entry Exec)" = zeva-connect ] || fail "the desktop entry starts $(entry Exec)"
# Qt names the window's X class after the program file (WM_CLASS
# "zeva-connect", "Zeva Connect"): the desktop ties the window to the entry.
[ "$(entry StartupWMClass)" = zeva-connect ] || fail "the desktop entry's StartupWMClass is $(entry StartupWMClass)"
grep -qF "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
  || fail "the metainfo does not launch $id.desktop"
grep -qF "<icon type=\"stock\">$id</icon>" "$metainfo" || fail "the metainfo's icon is not $id"

newest=$(grep -oE '<release version="[^"]+"' "$metainfo" | head -1 | sed 's/.*"\(.*\)"/\1/')
[ "$newest" = "$version" ] || fail "the metainfo's newest release is $newest, the suite is $version"

provided=$(grep -oE '<binary>[^<]+</binary>' "$metainfo" | sed 's/<[^>]*>//g' | sort | tr '\n' ' ')
installed=$(ls "$built/man" | sed -n 's/\.1$//p' | sort | tr '\n' ' ')
[ "$provided" = "$installed" ] || fail "the metainfo provides $provided; the suite has $installed"

for png in "$built"/icons/*/"$id.png"; do
  size=${png%/*}
  size=${size##*/}
  # A PNG file: the signature, then the IHDR chunk with width and height.
  signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || fail "$png is no PNG file"
  width=$((16#$(od -An -tx1 -j16 -N4 "$png" | tr -d ' \n')))
  height=$((16#$(od -An -tx1 -j20 -N4 "$png" | tr -d ' \n')))
  [ "${width}x$height" = "$size" ] || fail "$png is ${width}x$height"
done
[ "$(ls "$built"/icons/*/"$id.png" | wc -l)" -ge 4 ] || fail "fewer than four icon sizes"
grep -q '<svg ' "$data/icons/$id.svg" || fail "the scalable icon is no SVG"

[ "$failed" = 0 ] || exit 1
echo "The desktop entry, the metainfo and the icons pass."
