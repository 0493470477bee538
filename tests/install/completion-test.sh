#!/usr/bin/env bash
# The bash completion offers what the programs take:
#
#   completion-test.sh COMPLETION_SCRIPT BIN_DIR
#
# The completion functions are called as bash calls them (COMP_LINE,
# COMP_POINT, COMP_WORDBREAKS with '=' and ':' as bash has them). For every
# program the options offered after "--" are exactly the long options of its
# --help, for every zevacard command those of `zevacard COMMAND --help`, and
# the commands those the overview lists; a table of values (tracks, bits,
# rates, files by their kind) follows.
set -uo pipefail

script=$1
bin=$2
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# shellcheck source=/dev/null
source "$script" || {
  echo "FAIL: $script does not load" >&2
  exit 1
}

COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
# What the completion answers for the line typed so far (the cursor at its end).
complete_line() {
  local line=$1 program=${1%% *} function
  function=$(complete -p "$program" 2> /dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  [ -n "$function" ] || {
    echo "no completion for $program"
    return
  }
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  "$function" 2> /dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

options_of() { grep -oE -- '(^|[^[:alnum:]-])--[a-z][a-z0-9-]*' | sed 's/^[^-]*//' | sort -u; }

same() { # what, expected, got
  [ "$2" = "$3" ] || fail "$1: expected [$(echo $2)], offered [$(echo $3)]"
}

for program in zeva-connect zeva-transfer zeva-fileinfo zeva-asiohost zeva-asioreg zeva-jack zevacard; do
  expected=$(env -u DISPLAY "$bin/$program" --help | options_of)
  if [ "$program" = zevacard ]; then
    # The overview shows each command's options; at the top only these two.
    expected=$(printf '%s\n' --help --version)
  fi
  same "$program --" "$expected" "$(complete_line "$program --")"
done

commands=$("$bin/zevacard" --help | sed -n 's/^  zevacard \([a-z][a-z-]*\).*/\1/p' | sort -u)
same "zevacard COMMAND" "$(printf '%s\n' $commands --help --version | sort)" "$(complete_line "zevacard ")"
for command in $commands; do
  same "zevacard $command --" "$("$bin/zevacard" "$command" --help | options_of)" \
    "$(complete_line "zevacard $command --")"
done
same "zeva-asioreg COMMAND" "$(printf '%s\n' --help --version list register unregister)" \
  "$(complete_line "zeva-asioreg ")"

# Values and files.
files=$(mktemp -d "${TMPDIR:-/tmp}/zeva-completion.XXXXXX")
trap 'rm -rf "$files"' EXIT
mkdir "$files/my takes"
touch "$files/take.wav" "$files/Take2.AIF" "$files/notes.txt" "$files/my takes/a b.wav" "$files/libZevaAsio.so"
cd "$files" || exit 1
while IFS='|' read -r line expected; do
  [ -n "$line" ] || continue
  same "'$line'" "$(tr ' ' '\n' <<< "$expected" | sed 's/_/ /g' | sort)" "$(complete_line "$line")"
done << 'TABLE'
zeva-transfer --bits |16 24
zeva-transfer --type |aiff wav
zeva-transfer --progress |auto json
zeva-transfer --rate 4|44100 48000
zeva-transfer --card |1 2 3 4 5
zeva-transfer --to |1+2= 1= 2= 3+4= 3= 4= 5+6= 5= 6= 7+8= 7= 8=
zeva-transfer --to 3=|Take2.AIF my_takes take.wav
zeva-transfer --to 3=t|take.wav
zeva-transfer --to 1+2=my\ takes/|my_takes/a_b.wav
zeva-transfer --from 2=n|notes.txt
zeva-transfer --into m|my_takes
zeva-transfer --name 1|1=
zeva-fileinfo |Take2.AIF my_takes take.wav
zeva-fileinfo --rate |44100 48000
zeva-asiohost --clock |external internal
zeva-asiohost --play |Take2.AIF my_takes take.wav
zeva-asioreg register |libZevaAsio.so my_takes
zevacard transport r|record record-exit rewind
zevacard role |forced master slave
zevacard role forced |off on
zevacard start --role |master slave
zevacard start --fault mi|midi-fails midi-never-done missing=
zevacard load --machine 1 --track |1 2 3 4 5 6 7 8
zevacard dump |my_takes take.wav
TABLE
# The words typed with quotes or backslashes are the program's words.
same "quoted" "my takes/a b.wav" "$(complete_line 'zeva-fileinfo "my takes/')"
same "escaped" "my takes/a b.wav" "$(complete_line 'zeva-fileinfo my\ takes/')"

[ "$failed" = 0 ] || exit 1
echo "The completion offers every program's options and values."
