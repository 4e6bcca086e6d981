#!/usr/bin/env bash
# jd beside the tools people already use to jump, as their users would use them:
#
#   keys   keys to land on five tasks in a generated home (bench/make_home.py), typed into
#          bash, zsh and fish in tmux (SHELLS="bash zsh fish" by default): jd and fzf's
#          Alt+C on day one; jd, zoxide (z/zi) and autojump (j) after three visits to each
#          target and to each of its decoys
#   jumps  200 one-match jumps in bash, zsh and fish, jd beside zoxide's z, one hyperfine run
#   hooks  the prompt hook's cost, jd's beside zoxide's: 1,000 directory changes in bash, zsh
#          and fish with the hook loaded, beside the same script without it
#
#   bench/peers.sh [keys] [jumps] [hooks]      (default: all three; about fifteen minutes)
#
# jd is whatever is built or installed: the programs from BIN (default: a Release build in
# build-bench/, made here), the wrappers JD_SH and JD_FISH (default: shell/ of this tree).
# JD_MODE=classic or daily picks jd's key scripts; by default daily when the wrapper runs the
# picker's daily mode. Installs what it lacks with apt-get. Work files in WORK
# (default /tmp/dirpick-peers). By hand only: not part of any test.
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
WORK="${WORK:-/tmp/dirpick-peers}"
JD_SH="${JD_SH:-$SRC/shell/dirpick.sh}"
JD_FISH="${JD_FISH:-$SRC/shell/jd.fish}"
PARTS=("$@")
[ ${#PARTS[@]} -gt 0 ] || PARTS=(keys jumps hooks)
export _ZO_MAXAGE=100000000  # zoxide forgets nothing (its default ages entries out past 10,000)

need() {
  command -v "$1" > /dev/null 2>&1 && return
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" > /dev/null
}
for tool in tmux:tmux hyperfine:hyperfine jq:jq python3:python3 zsh:zsh fish:fish \
  zoxide:zoxide autojump:autojump fzf:fzf cmake:cmake ninja:ninja-build g++:g++; do
  need "${tool%%:*}" "${tool#*:}"
done
if [ -z "${BIN-}" ]; then
  cmake -S "$SRC" -B "$SRC/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIRPICK_TESTS=OFF > /dev/null
  cmake --build "$SRC/build-bench" -j 4 > /dev/null
  BIN="$SRC/build-bench/bin"
fi
[ -x "$BIN/dirpick" ] || { echo "no dirpick in $BIN" >&2; exit 1; }
if [ -z "${JD_MODE-}" ]; then
  JD_MODE=classic
  ! grep -q DIRPICK_DAILY "$JD_SH" || JD_MODE=daily
fi
mkdir -p "$WORK"
RESULTS="$WORK/results.md"
: > "$RESULTS"
say() { printf '%s\n' "$*" | tee -a "$RESULTS"; }
# Seconds as milliseconds: ($1 - $3) x 1000 / $2, two places (three below 1 ms).
ms() {
  awk -v a="$1" -v n="${2:-1}" -v b="${3:-0}" 'BEGIN { v = (a - b) * 1000 / n
    printf (v < 1 && v > -1 ? "%.3f" : "%.2f"), v }'
}

# ---------------------------------------------------------------------------------------------
# keys

# The key scripts. Each is INVOCATION|KEYS: the invocation (the command's name and its blank,
# or Alt+C) is not counted; KEYS are, one a character, {Name} one named key (tmux's names),
# {Name*N} N of them. What the user types is fixed beforehand, for a user who knows the tree
# and what the tool shows; the harness checks where the shell is after it.
declare -A SCRIPT
# fzf's Alt+C on day one: the words of the target's path that put it first.
SCRIPT[fzf,unique]='{M-c}|kestrel{Enter}'
SCRIPT[fzf,first]='{M-c}|acme parser{Enter}'
SCRIPT[fzf,17th]='{M-c}|acme backend{Enter}'
SCRIPT[fzf,333rd]='{M-c}|acme api{Enter}'
SCRIPT[fzf,past 400]='{M-c}|acme tests{Enter}'
# zoxide after three visits: z with the words that decide, or zi and a pick in its list
# (ties of equal scores go to the directory visited last, a decoy).
SCRIPT[z,unique]='z |kestrel{Enter}'
SCRIPT[z,first]='z |acme parser{Enter}'
SCRIPT[z,17th]='z |acme backend{Enter}'
SCRIPT[z,333rd]='zi |api{Enter}{Up*2}{Enter}'
SCRIPT[z,past 400]='zi |tests{Enter}{Up*2}{Enter}'
# autojump after three visits: j with the words that decide, or TERM__N, the N-th entry of
# its completion list (ties of equal weights ordered by path, the last one first).
SCRIPT[j,unique]='j |kestrel{Enter}'
SCRIPT[j,first]='j |parser__3{Enter}'
SCRIPT[j,17th]='j |backend__3{Enter}'
SCRIPT[j,333rd]='j |api__3{Enter}'
SCRIPT[j,past 400]='j |tests__3{Enter}'
# jd in its daily mode, on day one (the whole list ranked: exact names, fewer components,
# list order; several words match components in order) and after three visits (visited
# directories first).
SCRIPT[jd-daily-cold,unique]='jd |kestrel{Enter}'
SCRIPT[jd-daily-cold,first]='jd |parser{Enter}{Enter}'
SCRIPT[jd-daily-cold,17th]='jd |acme backend{Enter}'
SCRIPT[jd-daily-cold,333rd]='jd |acme api{Enter}'
SCRIPT[jd-daily-cold,past 400]='jd |acme tests{Enter}{Enter}'
SCRIPT[jd-daily-warm,unique]='jd |kestrel{Enter}'
SCRIPT[jd-daily-warm,first]='jd |parser{Enter}{Enter}'
SCRIPT[jd-daily-warm,17th]='jd |backend{Enter}{Enter}'
SCRIPT[jd-daily-warm,333rd]='jd |api{Enter}{Enter}'
SCRIPT[jd-daily-warm,past 400]='jd |tests{Enter}{Enter}'
# jd's key (Alt+J, the wrappers' default), one more way of the daily jd: the menu at once,
# the same words typed into it narrow it to the same ranking, Enter takes the first row.
# A tool's ways are its scripts one a line; the shortest is taken (the first on a tie).
for col in jd-daily-cold jd-daily-warm; do
  for kind in unique first 17th 333rd 'past 400'; do
    words=${SCRIPT[$col,$kind]#jd |}
    SCRIPT[$col,$kind]+=$'\n'"{M-j}|${words%%\{*}{Enter}"
  done
done
# jd classic, day one and after: the term, then the fewest moves in the menu to the target's
# position (Page Down goes 20 rows), Enter. A target past the 400th match is out of reach:
# End and Enter take the 400th.

# Prints the fewest menu keys from the first row to row $1 of $2 (Down, Up, PgDn, End).
moves() {
  local n=$1 count=$2 page=20 k r best cost
  k=$(((n - 1) / page)) r=$(((n - 1) % page))
  best="{PgDn*$k}{Down*$r}" cost=$((k + r))
  if (((k + 1) * page + 1 <= count && k + 1 + page - r < cost)); then
    best="{PgDn*$((k + 1))}{Up*$((page - r))}" cost=$((k + 1 + page - r))
  fi
  if ((n > 1 && 1 + count - n < cost)); then best="{End}{Up*$((count - n))}"; fi
  printf '%s' "$best" | sed -e 's/{[A-Za-z]*\*0}//g'
}

# Counts the keys of a script's KEYS.
count_keys() {
  local keys=$1 n=0 token
  while [ -n "$keys" ]; do
    if [[ $keys =~ ^\{([A-Za-z-]+)(\*([0-9]+))?\} ]]; then
      token=${BASH_REMATCH[0]}
      n=$((n + ${BASH_REMATCH[3]:-1}))
      keys=${keys:${#token}}
    else
      n=$((n + 1))
      keys=${keys:1}
    fi
  done
  echo "$n"
}

# Prints the shortest of the ways $1 (scripts one a line; the first of the shortest), leaving
# out jd's key when the wrapper does not bind it.
shortest_way() {
  local way best='' fewest=
  while IFS= read -r way; do
    [[ $way != '{M-j}|'* ]] || ((JD_HAS_KEY)) || continue
    if [ -z "$fewest" ] || (($(count_keys "${way#*|}") < fewest)); then
      best=$way fewest=$(count_keys "${way#*|}")
    fi
  done <<< "$1"
  printf '%s' "$best"
}
JD_HAS_KEY=0
if grep -q _jd_key_ "$JD_SH" && grep -q __jd_key "$JD_FISH"; then JD_HAS_KEY=1; fi
for way in "${!SCRIPT[@]}"; do SCRIPT[$way]=$(shortest_way "${SCRIPT[$way]}"); done

T="tmux -L dirpick-peers-$$ -f /dev/null"
tmux_cleanup() { $T kill-server 2> /dev/null || true; }

# The text of pane $1, and keys sent to it: the session of that name exactly (a bare name
# would be taken first for a window whose name starts so, as zsh's for z).
screen() { $T capture-pane -p -t "=$1:"; }
send_keys() { $T send-keys -t "=$1:" "${@:2}"; }

# Waits until pane $1 shows the same text for 0.4 s (at most 15 s).
settle() {
  local last='' now i
  for ((i = 0; i < 150; i++)); do
    now=$(screen "$1")
    if [ "$now" = "$last" ] && ((i > 0)); then return 0; fi
    last=$now
    sleep 0.4
  done
}

# The number of prompts pane $1 has drawn, from the line its PROMPT_COMMAND writes.
prompts() {
  local l='' i
  for ((i = 0; i < 20 && ${#l} == 0; i++)); do
    l=$(cat "$WORK/pwd-$1" 2> /dev/null) || { echo 0; return; }
    [ -n "$l" ] || sleep 0.01  # caught while the prompt writes it
  done
  l=${l%% *}
  echo "${l:-0}"
}
shell_pwd() { local l; l=$(cat "$WORK/pwd-$1"); echo "${l#* }"; }

# Waits until pane $1 has drawn more than $2 prompts (at most $3 tenths of a second).
await_prompt() {
  local i
  for ((i = 0; i < ${3:-150}; i++)); do
    (($(prompts "$1") > $2)) && return 0
    sleep 0.1
  done
  return 1
}

# Types a line and Enter into pane $1 and waits for the prompt after it (not counted).
run_line() {
  local before
  before=$(prompts "$1")
  send_keys "$1" C-u
  send_keys "$1" -l "$2"
  send_keys "$1" Enter
  await_prompt "$1" "$before" || { echo "pane $1: no prompt after: $2" >&2; screen "$1" >&2; return 1; }
}

# Types the script $2 into pane $1: the invocation, then each key; waits for the screen to
# settle before and after each Enter. Stops early when the prompt is back (the shell would
# take the keys left). Fails when no prompt comes back: the tool still waits for keys.
type_script() {
  local pane=$1 invocation=${2%%|*} keys=${2#*|} before token name n i
  before=$(prompts "$pane")
  if [[ $invocation == \{*\} ]]; then
    send_keys "$pane" "${invocation:1:-1}"
    settle "$pane"
  else
    send_keys "$pane" -l "$invocation"
  fi
  while [ -n "$keys" ]; do
    (($(prompts "$pane") == before)) || break
    if [[ $keys =~ ^\{([A-Za-z-]+)(\*([0-9]+))?\} ]]; then
      token=${BASH_REMATCH[0]} name=${BASH_REMATCH[1]} n=${BASH_REMATCH[3]:-1}
      keys=${keys:${#token}}
      [ "$name" != Enter ] || settle "$pane"
      for ((i = 0; i < n; i++)); do send_keys "$pane" "$name"; done
      [ "$name" != Enter ] || { await_prompt "$pane" "$before" 4 || settle "$pane"; }
    else
      token=${keys%%\{*}
      keys=${keys:${#token}}
      send_keys "$pane" -l "$token"
    fi
  done
  await_prompt "$pane" "$before" 50 && return 0
  send_keys "$pane" Escape
  sleep 0.3
  send_keys "$pane" C-c
  await_prompt "$pane" "$before" 50
  return 1
}

# The shells the keys are typed into (KSH the one at work).
SHELLS=${SHELLS:-bash zsh fish}
FZF_KEYS=/usr/share/doc/fzf/examples/key-bindings
AUTOJUMP_SH=/usr/share/autojump/autojump

# What shell $KSH loads for tool $1, as the tool's documentation says for that shell.
loads() {
  case $1,$KSH in
    jd,fish) echo "source '$JD_FISH'" ;;
    jd,*) echo ". '$JD_SH'" ;;
    fzf,fish) echo "source '$FZF_KEYS.fish'; fzf_key_bindings" ;;
    fzf,*) echo ". '$FZF_KEYS.$KSH'" ;;
    z,fish) echo 'zoxide init fish | source' ;;
    z,*) echo "eval \"\$(zoxide init $KSH)\"" ;;
    j,fish) echo "source '$AUTOJUMP_SH.fish'" ;;
    j,*) echo ". '$AUTOJUMP_SH.$KSH'" ;;
  esac
}

# Starts shell $KSH in tmux for tool $1, with what it loads and the environment the remaining
# arguments give, and no user configuration (bash --noprofile with an rc file of its own;
# zsh -f, the rc file sourced at its first prompt; fish --no-config). Its prompts (bash's
# PROMPT_COMMAND, zsh's precmd, fish's fish_prompt function, which fzf's Alt+C runs again by
# a repaint without the fish_prompt event) write their count and the directory to a file.
start_shell() {
  local tool=$1 rc="$WORK/rc-$1" report="$WORK/pwd-$1" sh
  local count="_pb_n=\$((_pb_n + 1)); printf '%s %s\\n' \"\$_pb_n\" \"\$PWD\" > '$report'"
  shift 1
  case $KSH in
    bash)
      printf '%s\n' "$(loads "$tool")" 'PS1="\$ "; HISTFILE=; unset HISTFILE' \
        "_pb_n=0; _pb_report() { $count; }" \
        'PROMPT_COMMAND="${PROMPT_COMMAND:+$PROMPT_COMMAND;}_pb_report"' > "$rc"
      sh="bash --noprofile --rcfile '$rc' -i" ;;
    zsh)
      printf '%s\n' "$(loads "$tool")" 'PS1="\$ "' "_pb_n=0; _pb_report() { $count; }" \
        'precmd_functions+=(_pb_report)' > "$rc"
      sh="zsh -f -i" ;;
    fish)
      printf '%s\n' "$(loads "$tool")" 'set -g fish_history ""' 'set -g _pb_n 0' \
        "function fish_prompt; set _pb_n (math \$_pb_n + 1)" \
        "  printf '%s %s\\n' \$_pb_n \$PWD > '$report'; printf '\$ '; end" > "$rc"
      sh="fish --no-config -i -C \"source '$rc'\"" ;;
  esac
  rm -f "$report"
  $T new-session -d -s "$tool" -x 200 -y 50 \
    "env -i HOME='$GHOME' PATH='$BIN:/usr/local/bin:/usr/bin:/bin' LANG=C.UTF-8 TERM=tmux-256color $* $sh"
  if [ "$KSH" = zsh ]; then
    send_keys "$tool" -l ". '$rc'"
    send_keys "$tool" Enter
  fi
  await_prompt "$tool" 0 || { echo "$tool: the shell did not start" >&2; screen "$tool" >&2; exit 1; }
}

# The state each tool keeps, saved and put back so that every task starts from the same.
snapshot() { rm -rf "$1.snap" && cp -a "$1" "$1.snap"; }
restore() { rm -rf "$1" && cp -a "$1.snap" "$1"; }

# Runs the task $2 with the script $3 in pane $1, its state $4 put back first; prints
# "KEYS LANDED".
run_task() {
  local pane=$1 kind=$2 script=$3 state=$4 target=${TARGET[$2]} landed=no
  run_line "$pane" "cd ~"
  send_keys "$pane" C-l
  sleep 0.6  # autojump adds a visit in the background
  [ -z "$state" ] || restore "$state"
  if type_script "$pane" "$script" && [ "$(shell_pwd "$pane")" = "$GHOME/$target" ]; then
    landed=yes
  else
    { echo "$KSH, $pane, $kind: not in ~/$target:"; screen "$pane"; } | sed '/^$/d' >&2
  fi
  echo "$(count_keys "${script#*|}") $landed"
}

# Visits, three times, each target and then each of its decoys with cd in pane $1.
visit() {
  local _ kind d
  for _ in 1 2 3; do
    for kind in "${KINDS[@]}"; do
      for d in ${TARGET[$kind]} ${DECOYS[$kind]//:/ }; do
        run_line "$1" "cd -- '$GHOME/$d'"
        sleep 0.4
      done
    done
  done
  run_line "$1" "cd ~"
  sleep 0.6
}

keys_part() {
  GHOME="$WORK/home"
  local stamp
  stamp=$(sha1sum "$SRC/bench/make_home.py" | cut -c1-12)
  if [ "$(cat "$WORK/home.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$GHOME" "$GHOME.tasks"
    python3 "$SRC/bench/make_home.py" "$GHOME" > /dev/null
    echo "$stamp" > "$WORK/home.stamp"
  fi
  local fresh="$WORK/jd-fresh"
  rm -rf "$fresh" && mkdir -m 700 "$fresh"
  TEMP="$fresh" "$BIN/listscan" --quiet "$GHOME"
  declare -gA TARGET DECOYS POS COUNT
  KINDS=()
  local kind term target pos count rest
  while IFS=$'\t' read -r kind term pos count target rest; do
    KINDS+=("$kind")
    TARGET[$kind]=$target POS[$kind]=$pos COUNT[$kind]=$count
  done < <(python3 "$SRC/bench/make_home.py" --positions "$fresh/Quor\$5.00" "$GHOME.tasks")
  while IFS=$'\t' read -r kind term target rest; do DECOYS[$kind]=$rest; done < "$GHOME.tasks"

  local shown
  for kind in "${KINDS[@]}"; do
    term=$(awk -F'\t' -v k="$kind" '$1 == k { print $2 }' "$GHOME.tasks")
    shown=${POS[$kind]}
    ((shown <= 400)) || shown=400
    local c=${COUNT[$kind]}
    ((c <= 400)) || c=400
    if ((${POS[$kind]} == 1 && ${COUNT[$kind]} == 1)); then
      SCRIPT[jd-classic,$kind]="jd |$term{Enter}"
    else
      SCRIPT[jd-classic,$kind]="jd |$term{Enter}$(moves "$shown" "$c"){Enter}"
    fi
  done
  local first=
  for KSH in $SHELLS; do
    keys_in_shell "$fresh" "$first"
    first=${first:-$KSH}
  done
}

# The five tasks typed into shell $KSH, each tool's state made from nothing (jd's from the
# fresh list in $1); the positions and the scripts are shown by the first shell of the run
# only ($2 that shell's name when this one is not the first).
keys_in_shell() {
  local jdstate="$WORK/jd-home" zostate="$WORK/zo-home" ajstate="$WORK/aj-home" kind term
  rm -rf "$jdstate" "$zostate" "$ajstate" "$WORK"/*.snap
  cp -a "$1" "$jdstate" && mkdir -p "$zostate" "$ajstate"
  local dirs
  dirs=$(wc -l < "$jdstate/Quor\$5.00")
  if [ -z "$2" ]; then
    say "#### Keys to land: $dirs directories (bench/make_home.py), $KSH in tmux at 200x50, jd $JD_MODE"
    say ""
    say "| task | term | target | position in list order |"
    say "|---|---|---|---|"
    for kind in "${KINDS[@]}"; do
      term=$(awk -F'\t' -v k="$kind" '$1 == k { print $2 }' "$GHOME.tasks")
      say "| $kind | \`$term\` | ~/${TARGET[$kind]} | ${POS[$kind]} of ${COUNT[$kind]} |"
    done
  else
    say "#### Keys to land in $KSH: the same home, tasks and scripts as in $2, $KSH in tmux at 200x50, jd $JD_MODE"
  fi
  say ""

  trap tmux_cleanup EXIT
  local jdcold jdwarm
  if [ "$JD_MODE" = daily ]; then jdcold=jd-daily-cold jdwarm=jd-daily-warm; else jdcold=jd-classic jdwarm=jd-classic; fi
  declare -A RESULT
  start_shell jd "TEMP='$jdstate'"
  start_shell fzf
  start_shell z "_ZO_DATA_DIR='$zostate' _ZO_MAXAGE=$_ZO_MAXAGE"
  start_shell j "XDG_DATA_HOME='$ajstate'"
  snapshot "$jdstate"
  for kind in "${KINDS[@]}"; do
    RESULT[jd-cold,$kind]=$(run_task jd "$kind" "${SCRIPT[$jdcold,$kind]}" "$jdstate")
    RESULT[fzf,$kind]=$(run_task fzf "$kind" "${SCRIPT[fzf,$kind]}" "")
  done
  visit jd & visit z & visit j & wait
  snapshot "$jdstate" && snapshot "$zostate" && snapshot "$ajstate"
  for kind in "${KINDS[@]}"; do
    RESULT[jd-warm,$kind]=$(run_task jd "$kind" "${SCRIPT[$jdwarm,$kind]}" "$jdstate")
    RESULT[z,$kind]=$(run_task z "$kind" "${SCRIPT[z,$kind]}" "$zostate")
    RESULT[j,$kind]=$(run_task j "$kind" "${SCRIPT[j,$kind]}" "$ajstate")
  done
  tmux_cleanup
  trap - EXIT

  say "Keys after the invocation (\`jd \`, jd's Alt+J, \`z \`, \`zi \`, \`j \`, fzf's Alt+C), Enter included;"
  say "✗: the shell was not in the target afterwards."
  say ""
  say "| task | jd, day one | fzf Alt+C, day one | jd, 3 visits | zoxide, 3 visits | autojump, 3 visits |"
  say "|---|---|---|---|---|---|"
  local col row cell n landed
  declare -A TOTAL LANDED
  for kind in "${KINDS[@]}"; do
    row="| $kind"
    for col in jd-cold fzf jd-warm z j; do
      read -r n landed <<< "${RESULT[$col,$kind]}"
      cell=$n
      [ "$landed" = yes ] || cell="$n ✗"
      row="$row | $cell"
      TOTAL[$col]=$((${TOTAL[$col]:-0} + n))
      [ "$landed" != yes ] || LANDED[$col]=$((${LANDED[$col]:-0} + 1))
    done
    say "$row |"
  done
  row="| all five"
  for col in jd-cold fzf jd-warm z j; do row="$row | ${TOTAL[$col]} (${LANDED[$col]:-0} landed)"; done
  say "$row |"
  say ""
  local more=()
  for kind in "${KINDS[@]}"; do
    ((${RESULT[jd-cold,$kind]% *} <= ${RESULT[fzf,$kind]% *})) || more+=("$kind (day one)")
    ((${RESULT[jd-warm,$kind]% *} <= ${RESULT[z,$kind]% *})) || more+=("$kind (3 visits)")
  done
  say "jd landed on the first try on $((${LANDED[jd-cold]:-0})) of five tasks on day one, on $((${LANDED[jd-warm]:-0})) after three visits;"
  if [ ${#more[@]} = 0 ]; then
    say "it took no more keys than fzf on day one and than zoxide after three visits on any task."
  else
    say "it took more keys than fzf on day one or than zoxide after three visits on: $(IFS=,; echo "${more[*]}" | sed 's/,/, /g')."
  fi
  say ""
  [ -z "$2" ] || return 0
  say "The scripts, the invocation first ({Key} one named key, {Key*N} N of them):"
  say ""
  say "| task | jd, day one | fzf Alt+C | jd, 3 visits | zoxide | autojump |"
  say "|---|---|---|---|---|---|"
  for kind in "${KINDS[@]}"; do
    row="| $kind"
    for col in "$jdcold" fzf "$jdwarm" z j; do row="$row | \`${SCRIPT[$col,$kind]/|/}\`"; done
    say "$row |"
  done
  say ""
}

# ---------------------------------------------------------------------------------------------
# jumps and hooks: the directories under /usr in each tool's store

usr_stores() {
  JDUSR="$WORK/jd-usr" ZOUSR="$WORK/zo-usr" EMPTYHOME="$WORK/empty-home"
  [ -z "${USR_DONE-}" ] || return 0
  rm -rf "$JDUSR" "$ZOUSR" "$JDUSR.snap" "$ZOUSR.snap" "$EMPTYHOME"
  mkdir -m 700 "$JDUSR" && mkdir -p "$ZOUSR" "$EMPTYHOME"
  TEMP="$JDUSR" "$BIN/listscan" --quiet /usr
  local now
  now=$(date +%s)
  tr -d '\r' < "$JDUSR/Quor\$5.00" | awk -v t="$now" '{ print $0 "|1|" t }' > "$WORK/usr.z"
  _ZO_DATA_DIR="$ZOUSR" zoxide import "$WORK/usr.z" > /dev/null
  USR_LINES=$(wc -l < "$JDUSR/Quor\$5.00")
  USR_ZO=$(_ZO_DATA_DIR="$ZOUSR" zoxide query -l 2> /dev/null | wc -l || true)
  # Two leaf directories whose names no other path holds: one match for jd and for z.
  read -r TERM_A TERM_B < <(tr -d '\r' < "$JDUSR/Quor\$5.00" | python3 -c '
import sys
paths = [l.rstrip("\n") for l in sys.stdin]
low = [p.lower() for p in paths]
seen = {}
for p in low:
    name = p.rsplit("/", 1)[-1]
    if name.isalpha() and 8 <= len(name) <= 14:
        seen.setdefault(name, p)
text = "\n".join(low)
picked = [n for n in sorted(seen) if text.count(n) == 1][:2]
print(*picked)')
  DIR_A=$(grep -i "/$TERM_A"$'\r'"\?\$" "$JDUSR/Quor\$5.00" | tr -d '\r')
  DIR_B=$(grep -i "/$TERM_B"$'\r'"\?\$" "$JDUSR/Quor\$5.00" | tr -d '\r')
  snapshot "$JDUSR" && snapshot "$ZOUSR"
  USR_DONE=1
}

# The shell command lines: $1 the shell, $2 what it loads, $3 the loop's body.
shell_cmd() {
  local env="env -i HOME='$EMPTYHOME' PATH='$BIN:/usr/bin:/bin' LANG=C.UTF-8 TEMP='$JDUSR' _ZO_DATA_DIR='$ZOUSR' _ZO_MAXAGE=$_ZO_MAXAGE"
  case $1 in
    bash) printf "%s bash --norc --noprofile -c '%s'" "$env" "$2; cd /; for ((i = 0; i < ${4:-100}; i++)); do $3; done" ;;
    zsh) printf "%s zsh -f -c '%s'" "$env" "$2; cd /; for ((i = 0; i < ${4:-100}; i++)); do $3; done" ;;
    fish) printf "%s fish --no-config -c '%s'" "$env" "$2; cd /; for i in (seq ${4:-100}); $3; end" ;;
  esac
}
load_jd() { [ "$1" = fish ] && echo "source $JD_FISH" || echo ". $JD_SH"; }
load_z() { [ "$1" = fish ] && echo "zoxide init fish | source" || echo "eval \"\$(zoxide init $1)\""; }

# Adds to CMDS the shell $1 looping $2 times over: $3 loading nothing, $4 with jd loaded, $5
# with zoxide loaded.
add_three() {
  CMDS+=("$(shell_cmd "$1" : "$3" "$2")" "$(shell_cmd "$1" "$(load_jd "$1")" "$4" "$2")"
    "$(shell_cmd "$1" "$(load_z "$1")" "$5" "$2")")
}

# Runs CMDS in one hyperfine run, the stores put back before each run ($1 its name, $2 the
# number of runs), and says for each shell the row the function $3 makes of the shell and
# the medians of its three commands (seconds).
timed() {
  local i=0 sh
  hyperfine -N --warmup 1 --runs "$2" \
    --prepare "sh -c 'rm -rf $JDUSR $ZOUSR; cp -a $JDUSR.snap $JDUSR; cp -a $ZOUSR.snap $ZOUSR'" \
    --export-json "$WORK/$1.json" "${CMDS[@]}" > "$WORK/$1.log" 2>&1 || { tail -30 "$WORK/$1.log"; exit 1; }
  for sh in bash zsh fish; do
    # shellcheck disable=SC2046
    say "$("$3" "$sh" $(jq -r ".results[$i:$i + 3] | map(.median) | @tsv" "$WORK/$1.json"))"
    i=$((i + 3))
  done
}
jumps_row() {
  echo "| $1 | $(ms "$2" 200) ms | $(ms "$3" 200) ms | $(ms "$4" 200) ms | $(awk -v a="$3" -v b="$4" 'BEGIN { printf "%.2f", a / b }') |"
}
hooks_row() {
  echo "| $1 | $(ms "$2") ms | $(ms "$3") ms | $(ms "$4") ms | $(ms "$3" 1000 "$2") ms | $(ms "$4" 1000 "$2") ms |"
}

jumps_part() {
  usr_stores
  say "#### 200 one-match jumps: $USR_LINES directories under /usr in jd's list, $USR_ZO in zoxide's store"
  say ""
  say "Each command: a shell that loads the tool, then 100 times \`jd $TERM_A; jd $TERM_B\` (or \`z\`),"
  say "each call one match ($DIR_A, $DIR_B); \`cd\` the same loop with plain cd. jd $JD_MODE."
  say ""
  local sh
  CMDS=()
  for sh in bash zsh fish; do
    add_three "$sh" 100 "cd $DIR_A; cd $DIR_B" "jd $TERM_A; jd $TERM_B" "z $TERM_A; z $TERM_B"
  done
  # Each jump lands where it should, in each shell.
  for sh in bash zsh fish; do
    local got
    got=$(eval "$(shell_cmd "$sh" "$(load_jd "$sh")" "jd $TERM_A; pwd" 1)")
    [ "$got" = "$DIR_A" ] || { echo "$sh jd $TERM_A went to '$got', not $DIR_A" >&2; exit 1; }
    got=$(eval "$(shell_cmd "$sh" "$(load_z "$sh")" "z $TERM_A; pwd" 1)")
    [ "$got" = "$DIR_A" ] || { echo "$sh z $TERM_A went to '$got', not $DIR_A" >&2; exit 1; }
  done
  say "| shell | cd | jd | z | jd / z |"
  say "|---|---|---|---|---|"
  timed jumps "${RUNS:-5}" jumps_row
  say ""
  say "Per jump: the run's median over 200 (the shell's start and the loading included, once)."
  say ""
}

# The prompt as the shell runs it after each command: bash's PROMPT_COMMAND, zsh's precmd
# functions, fish's fish_prompt event (zsh's chpwd and fish's PWD handlers run on cd itself).
prompt_of() {
  case $1 in
    bash) echo 'for _c in "${PROMPT_COMMAND[@]}"; do eval "$_c"; done' ;;
    zsh) echo 'for _f in $precmd_functions; do $_f; done' ;;
    fish) echo 'emit fish_prompt' ;;
  esac
}

hooks_part() {
  usr_stores
  local a=/usr/share b=/usr/lib
  say "#### The prompt hook: 1,000 directory changes"
  say ""
  say "Each command: a shell that loads the tool (or nothing), then 500 times \`cd $a\`, the prompt,"
  say "\`cd $b\`, the prompt; the prompt run as the shell runs it (bash: PROMPT_COMMAND; zsh: precmd,"
  say "chpwd on cd; fish: the fish_prompt event, PWD handlers on cd). Stores: $USR_LINES directories"
  say "(jd's list; zoxide's store). jd $JD_MODE."
  say ""
  local sh p
  CMDS=()
  for sh in bash zsh fish; do
    p=$(prompt_of "$sh")
    add_three "$sh" 500 "cd $a; $p; cd $b; $p" "cd $a; $p; cd $b; $p" "cd $a; $p; cd $b; $p"
  done
  say "| shell | no hook | jd loaded | zoxide loaded | jd's hook a change | zoxide's a change |"
  say "|---|---|---|---|---|---|"
  timed hooks "${HOOK_RUNS:-3}" hooks_row
  say ""
  say "A change: (the run with the tool loaded - the run without) / 1,000, loading included once."
  say ""
}

machine="$(uname -sm), $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores"
say "### Last run: $(date +%Y-%m-%d), $machine"
say ""
say "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) (a machine shared with other work)."
say "$(zoxide --version | sed 's/-unknown//'), autojump $(autojump --version 2>&1 | sed 's/.* v//'), fzf $(fzf --version | cut -d' ' -f1),"
say "bash ${BASH_VERSION%%(*}, $(zsh --version | cut -d' ' -f1-2), $(fish --version | sed 's/, version//'), tmux $(tmux -V | cut -d' ' -f2), hyperfine $(hyperfine --version | cut -d' ' -f2)."
say ""
for part in "${PARTS[@]}"; do
  case $part in
    keys) keys_part ;;
    jumps) jumps_part ;;
    hooks) hooks_part ;;
    *) echo "usage: bench/peers.sh [keys] [jumps] [hooks]" >&2; exit 2 ;;
  esac
done
# With WRITE_README=1 the run's figures replace the last run's in bench/README.md.
if [ "${WRITE_README-}" = 1 ]; then
  python3 - "$SRC/bench/README.md" "$RESULTS" << 'EOF'
import sys
readme, results = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read().split("\n")
new = open(results, encoding="utf-8").read().rstrip("\n").split("\n")
start = next(i for i, l in enumerate(text) if l.startswith("### Last run: ") and any(
    t.startswith("## Beside zoxide") for t in text[:i]))
end = next((i for i in range(start + 1, len(text)) if text[i].startswith("## ")), len(text))
text[start:end] = new + ([""] if end < len(text) else [])
open(readme, "w", encoding="utf-8").write("\n".join(text).rstrip("\n") + "\n")
EOF
fi
echo "(also in $RESULTS)"
