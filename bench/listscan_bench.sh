#!/usr/bin/env bash
# Times listscan against find ROOT -xdev -type d and fdfind -H -I -t d on /, /usr and a
# generated tree, all in one hyperfine run per tree, and prints the medians, the ratios and
# the peak memory (/usr/bin/time -v) of each; then the walk alone with 1 to 12 threads, which
# is how listscan's thread count was chosen.
#
#   bench/listscan_bench.sh [DIRECTORIES]     default: 200000 generated directories
#
# The generated tree is made in /dev/shm (a file system in memory: removing 200,000
# directories from a disk takes minutes), or in $WORK. Needs hyperfine, /usr/bin/time, jq
# and fd-find (installed with apt-get when missing).
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$SRC/build-bench}"
COUNT="${1:-200000}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then WORK="${WORK:-/dev/shm/listscan-bench}"; else WORK="${WORK:-/tmp/listscan-bench}"; fi

"$SRC/tools/install-deps.sh" bench
command -v jq > /dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq jq > /dev/null; }

cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIRPICK_TESTS=OFF > /dev/null
cmake --build "$BUILD" --target listscan make_tree walk_bench > /dev/null
BIN="$BUILD/bin"
rm -rf "$WORK"
mkdir -p "$WORK/temp"
"$BIN/make_tree" "$WORK/tree" "$COUNT"
trap 'rm -rf "$WORK"' EXIT
export TEMP="$WORK/temp"

median() { jq -r ".results[$1].median" "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
peak() { /usr/bin/time -v "$@" 2>&1 > /dev/null | awk '/Maximum resident/ { printf "%.1f MiB", $6 / 1024 }'; }

printf '| tree | directories | listscan | find | fd | listscan/find | listscan/fd | peak listscan | peak find | peak fd |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for root in / /usr "$WORK/tree"; do
  json="$WORK/hyperfine.json"
  # fd is kept to the root's file system like the other two (--one-file-system), so all three
  # do the same work; without it, fd on / walks /proc and /sys too.
  hyperfine -N -i --warmup 2 --runs 10 --export-json "$json" \
    "$BIN/listscan --quiet $root" "find $root -xdev -type d" "fdfind -H -I -t d --one-file-system . $root" \
    > /dev/null 2>&1
  l=$(median 0 "$json") f=$(median 1 "$json") d=$(median 2 "$json")
  n=$("$BIN/listscan" "$root" 2>&1 | sed -n 's/^listscan: \([0-9]*\) director.*/\1/p')
  name=$root
  [ "$root" = "$WORK/tree" ] && name="generated ($COUNT)"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$n" "$(ms "$l")" "$(ms "$f")" "$(ms "$d")" \
    "$(ratio "$l" "$f")" "$(ratio "$l" "$d")" "$(peak "$BIN/listscan" --quiet "$root")" \
    "$(peak find "$root" -xdev -type d)" "$(peak fdfind -H -I -t d --one-file-system . "$root")"
done

echo
echo "The walk alone (walk_bench), median of 5 runs:"
for root in /usr "$WORK/tree"; do
  for threads in 1 2 4 6 8 12; do
    t=$(for _ in 1 2 3 4 5; do "$BIN/walk_bench" "$threads" "$root"; done | awk '{ print $(NF - 1) }' | sort -n | sed -n 3p)
    printf '%s, %d threads: %s s\n' "$root" "$threads" "$t"
  done
done
