#!/usr/bin/env bash
# The whole matcher comparison in one go. Per list size and term, one hyperfine run times:
#   cat LIST                                 the reading limit
#   dirpick TERM                             the picker itself (TEMP=the list's directory)
#   grep -ciE 'TERM[^\\]*$' LIST             the picker's question asked of grep
#   rg -ci 'TERM[^\\]*$' LIST                the same question asked of ripgrep
#   grep -Fic TERM LIST, rg -Fic TERM LIST   the bare term anywhere: a floor, not the question
# and prints the medians and dirpick's ratios to each. Then peak memory at each size (largest
# anonymous and file-backed resident memory apart, and the peak resident set), and start-up
# on an empty list against `true`. Cache warm: each list is read once before its runs.
#
#   bench/run.sh [SIZES...]        default sizes: 1000000 10000000
#
# Installs what it lacks with apt-get (hyperfine, ripgrep, jq, /usr/bin/time, build tools),
# builds a Release tree in build-bench/ and writes the lists into $WORK (/tmp/dirpick-bench).
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$SRC/build-bench}"
WORK="${WORK:-/tmp/dirpick-bench}"
RUNS="${RUNS:-30}"
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(1000000 10000000)

need() {
  command -v "$1" >/dev/null 2>&1 && return
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
}
need hyperfine hyperfine
need rg ripgrep
need jq jq
need cmake cmake
need ninja ninja-build
need g++ g++
[ -x /usr/bin/time ] || need /usr/bin/time time

cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIRPICK_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target make_list collect_bench dirpick >/dev/null
BIN="$BUILD/bin"
mkdir -p "$WORK"
export LC_ALL=C

ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "$(uname -srm), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg); $(hyperfine --version), $(rg --version | head -1)," \
  "$(grep --version | head -1), kernel $("$BIN/collect_bench" --kernel)"
for n in "${SIZES[@]}"; do
  dir="$WORK/l$n"
  list="$dir/Quor\$5.00"
  mkdir -p "$dir"
  [ -s "$list" ] || "$BIN/make_list" "$n" "$list"
  cat "$list" >/dev/null
  echo "== $n lines, $(($(stat -c %s "$list") / 1000000)) MB"
  # zyzzquab: the last component of one line; appdata: in middle components of 65 % of the
  # lines, in no last one (every occurrence is looked at and none matches).
  for term in zyzzquab appdata; do
    json="$WORK/h-$n-$term.json"
    question="$term[^\\\\]*\$"
    # Every output goes to /dev/zero, a sink like /dev/null that GNU grep does not recognise:
    # with /dev/null as its output it stops at the first match, which times another question.
    # -i: grep -c and rg -c end with status 1 when they count nothing.
    { TEMP="$dir" hyperfine -N -w 3 -r "$RUNS" -i --output=/dev/zero --export-json "$json" \
      "cat $list" \
      "$BIN/dirpick $term" \
      "grep -ciE '$question' $list" \
      "rg -ci '$question' $list" \
      "grep -Fic $term $list" \
      "rg -Fic $term $list" 2>&1 >/dev/null; } | { grep -v -e 'Ignoring non-zero exit code' -e '^ *$' || true; }
    median() { jq -r ".results[$1].median" "$json"; }
    cat_s=$(median 0) pick_s=$(median 1) grep_s=$(median 2) rg_s=$(median 3) grepf_s=$(median 4) rgf_s=$(median 5)
    count=$("$BIN/collect_bench" "$dir" "$term")
    grep_count=$(grep -ciE "$term[^\\]*\$" "$list" || true)
    expected=$((grep_count < 400 ? grep_count : 400))
    [ "$count" = "$expected" ] || { echo "the picker found $count matches, grep $grep_count" >&2; exit 1; }
    printf '%-8s matches %s (grep %s)  cat %s  dirpick %s  grep %s  rg %s  grep -F %s  rg -F %s ms\n' \
      "$term" "$count" "$grep_count" "$(ms "$cat_s")" "$(ms "$pick_s")" "$(ms "$grep_s")" "$(ms "$rg_s")" \
      "$(ms "$grepf_s")" "$(ms "$rgf_s")"
    printf '         dirpick / cat %s  / grep %s  / rg %s  / grep -F %s  / rg -F %s\n' \
      "$(ratio "$pick_s" "$cat_s")" "$(ratio "$pick_s" "$grep_s")" "$(ratio "$pick_s" "$rg_s")" \
      "$(ratio "$pick_s" "$grepf_s")" "$(ratio "$pick_s" "$rgf_s")"
  done
  echo "         memory (appdata): $("$BIN/collect_bench" --memory "$dir" appdata);" \
    "dirpick's maximum resident set $(TEMP="$dir" /usr/bin/time -f %M "$BIN/dirpick" appdata </dev/null 2>&1 >/dev/null) kB"
done

# Lists made to cost memory: a 3 GB sparse file with no line end (one line of NUL bytes that
# matches nothing) and 500 matching lines of 1 MB each (the table keeps 400 of them).
mkdir -p "$WORK/sparse" "$WORK/wide"
[ -f "$WORK/sparse/Quor\$5.00" ] || truncate -s 3G "$WORK/sparse/Quor\$5.00"
if [ ! -s "$WORK/wide/Quor\$5.00" ]; then
  line="C:\\d\\$(head -c 1048576 /dev/zero | tr '\0' n)"
  for _ in $(seq 500); do printf '%s\r\n' "$line"; done >"$WORK/wide/Quor\$5.00"
fi
echo "== memory: 3 GB sparse, no line end: $("$BIN/collect_bench" --memory "$WORK/sparse" nnn)"
echo "   500 matching lines of 1 MB: $("$BIN/collect_bench" --memory "$WORK/wide" nnn)"

echo "== start-up on an empty list"
empty="$WORK/empty"
mkdir -p "$empty"
: >"$empty/Quor\$5.00"
json="$WORK/h-startup.json"
TEMP="$empty" hyperfine -N -w 50 -r 500 --export-json "$json" "true" "$BIN/dirpick x" >/dev/null
true_s=$(jq -r '.results[0].median' "$json") pick_s=$(jq -r '.results[1].median' "$json")
printf 'true %.2f ms  dirpick %.2f ms  dirpick / true %s\n' "$(awk -v s="$true_s" 'BEGIN{print s*1000}')" \
  "$(awk -v s="$pick_s" 'BEGIN{print s*1000}')" "$(ratio "$pick_s" "$true_s")"
