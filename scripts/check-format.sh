#!/usr/bin/env bash
# Checks that every C++ file of the suite is in the one style .clang-format
# sets; with --fix, rewrites the files that are not.
#
#   scripts/check-format.sh          list the files that differ, exit 1 if any
#   scripts/check-format.sh --fix    reformat them in place
#
# The style is that of clang-format 14 (another version formats some lines
# differently and would report files that are in the style). The first of
# $CLANG_FORMAT, clang-format-14 and clang-format that is version 14 is
# used; without one the script says what to install and exits 2.
set -euo pipefail
cd "$(dirname "$0")/.."

wanted=14
format=""
found=()
for candidate in ${CLANG_FORMAT:-} clang-format-14 clang-format; do
  command -v "$candidate" > /dev/null 2>&1 || continue
  version="$("$candidate" --version 2>/dev/null | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p' | head -1)"
  found+=("$candidate (version ${version:-unknown})")
  if [ "$version" = "$wanted" ]; then
    format="$candidate"
    break
  fi
done
if [ -z "$format" ]; then
  {
    echo "scripts/check-format.sh: the code style is that of clang-format $wanted, which is not installed."
    if [ ${#found[@]} -gt 0 ]; then
      echo "Found instead: ${found[*]}; other versions format some lines differently."
    fi
    echo "Install clang-format $wanted (Debian 12: apt-get install clang-format; elsewhere the package"
    echo "clang-format-$wanted), or set CLANG_FORMAT to a clang-format $wanted program."
  } >&2
  exit 2
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')

if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
if ! "$format" --dry-run --Werror "${files[@]}" 2> "$report"; then
  grep -o '^[^:]*\.\(cpp\|h\|hpp\|cc\)' "$report" | sort -u | sed 's/^/needs formatting: /'
  echo "Run scripts/check-format.sh --fix to format them." >&2
  exit 1
fi
echo "All ${#files[@]} C++ files are formatted."
