#!/usr/bin/env bash
# Formats the tracked C and C++ sources with the tree's .clang-format. Left out: the tables the
# scripts generate (their first lines say "do not edit"), whose generators own their layout, and
# the checks' fixtures, whose layout is what they test.
#   scripts/format.sh [--check] [FILE...]
#   --check   change nothing; list the files whose format differs and fail if there are any
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h'); fi
todo=()
for f in "${files[@]}"; do
  case "$f" in tests/checks/fixtures/*) continue ;; esac
  head -n 3 "$f" | grep -qi "do not edit" || todo+=("$f")
done
if [ "$check" = 1 ]; then
  bad=0
  for f in "${todo[@]}"; do
    if ! clang-format "$f" | cmp -s - "$f"; then echo "$f"; bad=1; fi
  done
  exit $bad
fi
printf '%s\0' "${todo[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i
