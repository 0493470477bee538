#!/usr/bin/env bash
# The manual pages say what the programs say:
#
#   manpages-test.sh BIN_DIR MAN_DIR
#
# For every program: its page has every option its --help names, and names
# no option in the parts made from the help (synopsis, description, options)
# that the help does not; its header carries the version --version gives;
# groff reads it without a warning. For zevacard also: every command of its
# overview has its section in COMMANDS with every option of that command's
# own --help.
set -euo pipefail

bin=$1
man=$2
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The long options a text names, one a line, sorted.
options_of() { grep -oE -- '(^|[^[:alnum:]-])--[a-z][a-z0-9-]*' | sed 's/^[^-]*//' | sort -u; }

# The page as text with its escapes taken away: \- is the hyphen options are
# typed with, \fB... switch fonts.
plain_page() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(em/--/g' -e 's/\\&//g' "$1"; }

# The part of the page made from the --help text: everything before the first
# section that only the page has. The whole page is read (no early quit), so
# the writer before the pipe never meets a closed pipe (SIGPIPE fails the
# pipeline under pipefail).
help_part() { plain_page "$1" | sed -n '/^\.SH "\{0,1\}\(ENVIRONMENT\|FILES\|EXAMPLES\|SEE ALSO\|COMMANDS\|EXIT STATUS\)/,$!p'; }

compare() { # what, help options file, page options file
  local missing extra
  missing=$(comm -23 "$2" "$3")
  extra=$(comm -13 "$2" "$3")
  [ -z "$missing" ] || fail "$1: the manual lacks $(echo $missing)"
  [ -z "$extra" ] || fail "$1: the manual names $(echo $extra), which --help does not"
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zeva-manpages.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

for program in zeva-connect zevacard zeva-transfer zeva-fileinfo zeva-asiohost zeva-asioreg zeva-jack; do
  page=$man/$program.1
  if [ ! -s "$page" ]; then
    fail "$program has no manual page ($page)"
    continue
  fi
  env -u DISPLAY -u WAYLAND_DISPLAY "$bin/$program" --help | options_of > "$tmp/help"
  help_part "$page" | options_of > "$tmp/page"
  [ -s "$tmp/help" ] || fail "$program --help names no option"
  compare "$program" "$tmp/help" "$tmp/page"

  version=$(env -u DISPLAY "$bin/$program" --version | awk '{ print $NF }')
  grep -qE "^\.TH .*\"Zeva Connect $version\"" "$page" || fail "$program: the page's header lacks version $version"

  warnings=$(groff -man -ww -z "$page" 2>&1) || true
  [ -z "$warnings" ] || fail "$program: groff warns: $warnings"
done

# zevacard: one section per command, holding what the command's --help says.
page=$man/zevacard.1
commands=$("$bin/zevacard" --help | sed -n 's/^  zevacard \([a-z][a-z-]*\).*/\1/p' | sort -u)
[ -n "$commands" ] || fail "zevacard --help lists no command"
for command in $commands; do
  plain_page "$page" | awk -v c="$command" '
    /^\.SS / { inside = ($0 == ".SS \"" c "\"") ; next }
    /^\.SH / { inside = 0 }
    inside' > "$tmp/section"
  if [ ! -s "$tmp/section" ]; then
    fail "zevacard $command has no section in the manual"
    continue
  fi
  "$bin/zevacard" "$command" --help | options_of > "$tmp/help"
  options_of < "$tmp/section" > "$tmp/page"
  compare "zevacard $command" "$tmp/help" "$tmp/page"
done

[ "$failed" = 0 ] || exit 1
echo "The manual pages of $(ls "$man"/*.1 | wc -l) programs agree with their --help."
