#!/usr/bin/env bash
# Times the jd function of shell/dirpick.sh on hostile jump scripts, in bash and in zsh, all
# in one hyperfine run: a one-match call whose path holds 4,000 `%` (8,000 in the script),
# 4,000 `"`, or is 1 MB long (refused as longer than the path limit), and the decoder alone
# on a path of 1 MB of `%` (2 MB in the script). Each is set against `cat` of the same list
# and against a plain one-match call. Prints the medians and their ratios to the plain call.
#
#   bench/wrapper_bench.sh
#
# Needs hyperfine and jq (installed with apt-get when missing) and a built dirpick
# (build/posix/bin, or BIN).
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
BIN="${BIN:-$SRC/build/posix/bin}"
WORK="${WORK:-/tmp/dirpick-wrapper-bench}"
WRAPPER=$SRC/shell/dirpick.sh

need() {
  command -v "$1" > /dev/null 2>&1 && return
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" > /dev/null
}
need hyperfine hyperfine
need jq jq
need zsh zsh
[ -x "$BIN/dirpick" ] || { echo "no dirpick in $BIN (build it, or set BIN)" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK"
# A list of one line in a TEMP of its own, for each case: NAME LINE.
make_case() {
  mkdir -m 700 "$WORK/$1"
  printf '%s\r\n' "$2" > "$WORK/$1/Quor\$5.00"
}
mkdir -p "$WORK/tree/plaincase"
make_case plain "$WORK/tree/plaincase"
make_case percent "/$(head -c 4000 /dev/zero | tr '\0' '%')/pctcase"
make_case quote "/$(head -c 4000 /dev/zero | tr '\0' '"')/quotecase"
make_case huge "/$(head -c 1000000 /dev/zero | tr '\0' 'y')/hugecase"
head -c 2000000 /dev/zero | tr '\0' '%' > "$WORK/encoded"

commands=() names=()
add() { names+=("$1"); commands+=("$2"); }
add "cat of the 1 MB list" "cat '$WORK/huge/Quor\$5.00' > /dev/null"
for sh in bash zsh; do
  for c in plain percent quote huge; do
    term=${c/plain/plaincase}
    term=${term/percent/pctcase}
    term=${term/quote/quotecase}
    term=${term/huge/hugecase}
    add "$sh jd, $c" "$sh -c \". '$WRAPPER'; PATH='$BIN':\\\$PATH TEMP='$WORK/$c'; jd $term 2> /dev/null; :\""
  done
  add "$sh decode, 1 MB of %" "$sh -c \". '$WRAPPER'; s=\\\$(cat '$WORK/encoded'); _jd_decode \\\"\\\$s\\\" | wc -c > /dev/null\""
done

hyperfine --warmup 2 --min-runs 10 --export-json "$WORK/results.json" "${commands[@]}" > "$WORK/hyperfine.log" 2>&1 ||
  { tail -20 "$WORK/hyperfine.log"; exit 1; }

printf '%-28s %12s %10s\n' "command" "median (ms)" "/ plain"
for i in "${!names[@]}"; do
  median=$(jq -r ".results[$i].median" "$WORK/results.json")
  sh=${names[$i]%% *}
  base=$median
  for j in "${!names[@]}"; do
    [ "${names[$j]}" = "$sh jd, plain" ] && base=$(jq -r ".results[$j].median" "$WORK/results.json")
  done
  awk -v n="${names[$i]}" -v m="$median" -v b="$base" 'BEGIN { printf "%-28s %12.1f %10.2f\n", n, m * 1000, m / b }'
done
