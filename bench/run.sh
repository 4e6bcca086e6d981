#!/usr/bin/env bash
# Times the picker's match collection on generated lists against cat (the read limit) and
# against LC_ALL=C grep -ciE 'TERM[^\\]*$' (the same question asked of grep), all in one
# run, and prints the ratios of the medians. Also peak memory and start-up on an empty list.
#
#   bench/run.sh [SIZES...]        default sizes: 100000 1000000 10000000
#
# Needs hyperfine and /usr/bin/time (installed with apt-get when missing).
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$SRC/build-bench}"
WORK="${WORK:-/tmp/dirpick-bench}"
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(100000 1000000 10000000)

need() {
  command -v "$1" >/dev/null 2>&1 && return
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
}
need hyperfine hyperfine
need cmake cmake
need ninja ninja-build
need g++ g++
[ -x /usr/bin/time ] || need /usr/bin/time time
need jq jq

cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIRPICK_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target make_list collect_bench >/dev/null
BIN="$BUILD/bin"
mkdir -p "$WORK"

median() { jq -r ".results[$1].median" "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

declare -A ONE_MILLION
for n in "${SIZES[@]}"; do
  dir="$WORK/l$n"
  list="$dir/Quor\$5.00"
  mkdir -p "$dir"
  [ -s "$list" ] || "$BIN/make_list" "$n" "$list"
  cat "$list" >/dev/null  # into the page cache
  echo "== $n lines, $(du -h "$list" | cut -f1)"
  for term in zyzzquab appdata src; do
    json="$WORK/h-$n-$term.json"
    LC_ALL=C hyperfine -N -i -w 3 -r "${RUNS:-20}" --export-json "$json" \
      "cat $list" \
      "$BIN/collect_bench $dir $term" >/dev/null
    # grep's output goes through a pipe: with /dev/null as its output GNU grep stops at the
    # first match, which would time a different question.
    LC_ALL=C hyperfine -N -i -w 3 -r "${RUNS:-20}" --output=pipe --export-json "$json.grep" \
      "grep -ciE '$term[^\\\\]*\$' $list" >/dev/null
    cat_s=$(median 0 "$json"); collect_s=$(median 1 "$json"); grep_s=$(median 0 "$json.grep")
    count=$("$BIN/collect_bench" "$dir" "$term")
    grep_count=$(LC_ALL=C grep -ciE "$term[^\\]*\$" "$list" || true)
    printf '%-9s matchCount %3s (grep %s)  cat %7.1f ms  collect %7.1f ms  grep %7.1f ms  collect/cat %5s  collect/grep %5s\n' \
      "$term" "$count" "$grep_count" "$(awk -v s="$cat_s" 'BEGIN{print s*1000}')" \
      "$(awk -v s="$collect_s" 'BEGIN{print s*1000}')" "$(awk -v s="$grep_s" 'BEGIN{print s*1000}')" \
      "$(ratio "$collect_s" "$cat_s")" "$(ratio "$collect_s" "$grep_s")"
    [ "$n" != 1000000 ] || ONE_MILLION[$term]=$collect_s
    if [ "$n" = 10000000 ] && [ -n "${ONE_MILLION[$term]:-}" ]; then
      echo "          10M / 1M: $(ratio "$collect_s" "${ONE_MILLION[$term]}")"
    fi
  done
  rss=$(/usr/bin/time -v "$BIN/collect_bench" "$dir" appdata 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  echo "          peak memory (appdata): $rss kB"
done

# Peak memory of the picker on lists made to cost memory: a 3 GB sparse file with no line end
# (one line of NUL bytes that matches nothing) and a list whose every line matches and is
# 1 MB long (the table keeps 400 of them). No menu: the input is not a terminal.
cmake --build "$BUILD" --target dirpick >/dev/null
peak() { /usr/bin/time -v env TEMP="$1" "$BIN/dirpick" "$2" </dev/null 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
mkdir -p "$WORK/sparse" "$WORK/wide"
[ -f "$WORK/sparse/Quor\$5.00" ] || truncate -s 3G "$WORK/sparse/Quor\$5.00"
if [ ! -s "$WORK/wide/Quor\$5.00" ]; then
  line="C:\\d\\$(head -c 1048576 /dev/zero | tr '\0' n)"
  for _ in $(seq 500); do printf '%s\r\n' "$line"; done >"$WORK/wide/Quor\$5.00"
fi
echo "== peak memory: 3 GB sparse, no line end: $(peak "$WORK/sparse" nnn) kB;" \
  "500 matching lines of 1 MB: $(peak "$WORK/wide" nnn) kB"

echo "== start-up on an empty list"
empty="$WORK/empty"
mkdir -p "$empty"
: >"$empty/Quor\$5.00"
json="$WORK/h-startup.json"
hyperfine -N -w 20 -r 300 --export-json "$json" "true" "$BIN/collect_bench $empty x" >/dev/null
printf 'true %.2f ms  collect_bench %.2f ms  ratio %s\n' \
  "$(awk -v s="$(median 0 "$json")" 'BEGIN{print s*1000}')" \
  "$(awk -v s="$(median 1 "$json")" 'BEGIN{print s*1000}')" \
  "$(ratio "$(median 1 "$json")" "$(median 0 "$json")")"
if cmake --build "$BUILD" --target dirpick >/dev/null 2>&1; then
  TEMP=$empty hyperfine -N -w 20 -r 300 --export-json "$json" "true" "$BIN/dirpick x" >/dev/null 2>&1 &&
    printf 'dirpick on an empty list: ratio to true %s\n' "$(ratio "$(median 1 "$json")" "$(median 0 "$json")")" || true
fi
