#!/usr/bin/env bash
# A jd call whose list is two days old, which starts the background refresh (`jdtool
# --refresh`, detached) after its jump, beside the same call on a fresh list; and the
# refresh's own time. The list is that of a home made by bench/make_home.py.
#
#   bench/refresh_bench.sh [DIRECTORIES]      (default 60000; about a minute)
#
# One hyperfine run (-N, 3 warm-ups, RUNS runs, default 50): `dirpick kestrel` in the daily
# mode alone, and `jd kestrel` in bash, zsh and fish (a shell that loads the wrapper and makes
# the one call), each on a fresh list and on one two days old (`touch -d '2 days ago'`). A
# term of one match: the call jumps without a menu. Before each run the refresh a run before
# started is waited for, so no refresh runs beside a timed call; each stale run must have
# started one (the script stops otherwise). Then `jdtool --refresh` itself in the foreground,
# and one call on a stale list in bash with the clock read around it: when it returned,
# whether the refresh was still running (`jd --status`), and when the refresh ended.
#
# The programs from BIN (default: a Release build in build-bench/, made here), the wrappers
# JD_SH and JD_FISH (default: shell/ of this tree). Work files in WORK (default
# /tmp/dirpick-refresh). By hand only: not part of any test.
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
WORK="${WORK:-/tmp/dirpick-refresh}"
JD_SH="${JD_SH:-$SRC/shell/dirpick.sh}"
JD_FISH="${JD_FISH:-$SRC/shell/jd.fish}"
DIRS=${1:-60000}
RUNS=${RUNS:-50}

for tool in hyperfine:hyperfine jq:jq python3:python3 zsh:zsh fish:fish flock:util-linux; do
  command -v "${tool%%:*}" > /dev/null 2>&1 && continue
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${tool#*:}" > /dev/null
done
if [ -z "${BIN-}" ]; then
  cmake -S "$SRC" -B "$SRC/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIRPICK_TESTS=OFF > /dev/null
  cmake --build "$SRC/build-bench" -j 4 > /dev/null
  BIN="$SRC/build-bench/bin"
fi
if [ ! -x "$BIN/dirpick" ] || [ ! -x "$BIN/jdtool" ]; then echo "no dirpick and jdtool in $BIN" >&2; exit 1; fi

mkdir -p "$WORK"
RESULTS="$WORK/results.md"
: > "$RESULTS"
say() { printf '%s\n' "$*" | tee -a "$RESULTS"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

HOMEDIR="$WORK/home"
stamp="$(sha1sum "$SRC/bench/make_home.py" | cut -c1-12) $DIRS"
if [ "$(cat "$WORK/home.stamp" 2> /dev/null)" != "$stamp" ]; then
  rm -rf "$HOMEDIR" "$HOMEDIR.tasks"
  python3 "$SRC/bench/make_home.py" "$HOMEDIR" "$DIRS" > /dev/null
  echo "$stamp" > "$WORK/home.stamp"
fi
S="$WORK/state" EMPTY="$WORK/empty-home"
LIST="$S/Quor\$5.00" OUTCOME="$S/dirpick.refresh"
rm -rf "$S" "$EMPTY" && mkdir -m 700 "$S" && mkdir "$EMPTY"
TEMP="$S" "$BIN/jdtool" --scan "$HOMEDIR" > /dev/null 2>&1
lines=$(wc -l < "$LIST")

# Run before each timed call ($1 stale or fresh): waits for the refresh the run before started
# (its outcome file, removed before that run, says it ended), then sets the list's age.
cat > "$WORK/prepare.sh" << EOF
#!/bin/sh
set -e
if [ -e '$WORK/expect' ]; then
  i=0
  until grep -q '^ended ' '$OUTCOME' 2> /dev/null; do
    i=\$((i + 1))
    [ \$i -le 6000 ] || { echo 'no refresh ended after a stale call' >&2; exit 1; }
    sleep 0.01
  done
  cat '$OUTCOME' >> '$WORK/refreshes.log'
fi
rm -f '$OUTCOME' '$WORK/expect'
if [ "\$1" = stale ]; then
  touch -d '2 days ago' '$LIST'
  : > '$WORK/expect'
else
  touch '$LIST'
fi
EOF
chmod +x "$WORK/prepare.sh"
rm -f "$WORK/expect" "$WORK/refreshes.log"

env="env -i HOME='$EMPTY' PATH='$BIN:/usr/bin:/bin' LANG=C.UTF-8 TEMP='$S'"
call() {
  case $1 in
    dirpick) echo "$env DIRPICK_DAILY=1 dirpick kestrel" ;;
    bash) echo "$env bash --norc --noprofile -c '. $JD_SH; jd kestrel'" ;;
    zsh) echo "$env zsh -f -c '. $JD_SH; jd kestrel'" ;;
    fish) echo "$env fish --no-config -c 'source $JD_FISH; jd kestrel'" ;;
  esac
}
# The call lands in the target, in each shell.
for sh in bash zsh fish; do
  "$WORK/prepare.sh" fresh
  got=$(eval "$(call "$sh" | sed "s/jd kestrel'\$/jd kestrel; pwd'/")")
  case $got in */projects/kestrel-notes) ;; *) echo "$sh: jd kestrel went to '$got'" >&2; exit 1 ;; esac
done

CMDS=() PREP=()
for what in dirpick bash zsh fish; do
  for age in fresh stale; do
    CMDS+=("$(call "$what")")
    PREP+=(--prepare "$WORK/prepare.sh $age")
  done
done
hyperfine -N --warmup 3 --runs "$RUNS" "${PREP[@]}" --export-json "$WORK/calls.json" "${CMDS[@]}" \
  > "$WORK/calls.log" 2>&1 || { tail -30 "$WORK/calls.log"; exit 1; }
"$WORK/prepare.sh" fresh
started=$(grep -c '^started ' "$WORK/refreshes.log")
[ "$started" = $((4 * (RUNS + 3))) ] || { echo "$started refreshes for $((4 * (RUNS + 3))) stale calls" >&2; exit 1; }

hyperfine -N --warmup 1 --runs 10 --export-json "$WORK/refresh.json" \
  "env TEMP='$S' HOME='$EMPTY' $BIN/jdtool --refresh" > "$WORK/refresh.log" 2>&1 ||
  { tail -30 "$WORK/refresh.log"; exit 1; }

# One stale call with the clock read around it.
"$WORK/prepare.sh" stale
t0=$(now_ms)
eval "$(call bash)" > /dev/null
t1=$(now_ms)
during=$(TEMP="$S" "$BIN/jdtool" --status | sed -n '/^Refresh/,$p' | sed -n 3,4p | sed 's/^ *//; s/  */ /g' | paste -sd ' ')
until grep -q '^ended ' "$OUTCOME" 2> /dev/null; do sleep 0.01; done
t2=$(now_ms)
after=$(eval "$env bash --norc --noprofile -c '. $JD_SH; jd --status'" | sed -n '/^Refresh/,$p')
rm -f "$WORK/expect"

ms() { printf '%.1f' "$(jq -r ".results[$1].$2 * 1000" "$3")"; }
say "### Last run: $(date +%Y-%m-%d), $(uname -sm), $(nproc) cores"
say ""
say "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); $lines directories in the list"
say "(\`bench/make_home.py\` with $DIRS), $RUNS runs, hyperfine $(hyperfine --version | cut -d' ' -f2)."
say ""
say "| the call | fresh list, median | two days old, median | min fresh | min old | old / fresh |"
say "|---|---|---|---|---|---|"
i=0
for what in dirpick bash zsh fish; do
  case $what in dirpick) label='`dirpick kestrel` (daily mode, alone)' ;; *) label="$what, \`jd kestrel\`" ;; esac
  f=$(ms $i median "$WORK/calls.json") o=$(ms $((i + 1)) median "$WORK/calls.json")
  say "| $label | $f ms | $o ms | $(ms $i min "$WORK/calls.json") ms | $(ms $((i + 1)) min "$WORK/calls.json") ms | $(awk -v a="$o" -v b="$f" 'BEGIN { printf "%.2f", a / b }') |"
  i=$((i + 2))
done
say ""
say "\`jdtool --refresh\` itself (the scan of the $lines directories, the list replaced), 10 runs:"
say "median $(ms 0 median "$WORK/refresh.json") ms, min $(ms 0 min "$WORK/refresh.json") ms, max $(ms 0 max "$WORK/refresh.json") ms."
say ""
say "One stale call in bash: it returned after $((t1 - t0)) ms; \`jdtool --status\` then said: \"$during\";"
say "the refresh's outcome said it ended $((t2 - t0)) ms after the call began. \`jd --status\` after it:"
say ""
say '```'
say "$after"
say '```'
echo "(also in $RESULTS)"
