#!/usr/bin/env bash
# Checks that every C++ file of the suite is in the one style .clang-format
# sets; with --fix, rewrites the files that are not.
#
#   scripts/check-format.sh          list the files that differ, exit 1 if any
#   scripts/check-format.sh --fix    reformat them in place
set -euo pipefail
cd "$(dirname "$0")/.."

format="${CLANG_FORMAT:-clang-format}"
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')

if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi

if ! "$format" --dry-run --Werror "${files[@]}" 2>/tmp/zeva-format.$$; then
  grep -o '^[^:]*\.\(cpp\|h\|hpp\|cc\)' /tmp/zeva-format.$$ | sort -u | sed 's/^/needs formatting: /'
  rm -f /tmp/zeva-format.$$
  echo "Run scripts/check-format.sh --fix to format them." >&2
  exit 1
fi
rm -f /tmp/zeva-format.$$
echo "All $(printf '%s\n' "${files[@]}" | wc -l) C++ files are formatted."
