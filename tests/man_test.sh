#!/usr/bin/env bash
# The manual pages in man/: one for each program and for jd, each clean under
# `mandoc -Tlint` (every message, style ones included, fails), or `groff -ww -z` where
# mandoc is missing. Exit status 77 (skipped) when neither is installed.
set -u

src=${DIRPICK_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
pages=(dirpick listload liststore jd listscan jdtool)
failures=0

if command -v mandoc > /dev/null; then
  lint=(mandoc -Tlint)
elif command -v groff > /dev/null; then
  lint=(groff -ww -z -man)
else
  echo "neither mandoc nor groff is installed: skipped"
  exit 77
fi

for page in "${pages[@]}"; do
  file=$src/man/$page.1
  if [ ! -f "$file" ]; then
    echo "FAIL: man/$page.1 is missing"
    failures=$((failures + 1))
    continue
  fi
  out=$("${lint[@]}" "$file" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$out" ]; then
    echo "FAIL: man/$page.1 (${lint[*]}, status $status):"
    printf '%s\n' "$out" | head -20
    failures=$((failures + 1))
  fi
  grep -q "^\.TH ${page^^} 1 " "$file" || {
    echo "FAIL: man/$page.1 has no .TH ${page^^} 1 line"
    failures=$((failures + 1))
  }
done

if [ "$failures" -ne 0 ]; then
  echo "$failures page check(s) failed"
  exit 1
fi
echo "PASS (${lint[0]}: ${pages[*]})"
