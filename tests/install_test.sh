#!/usr/bin/env bash
# The README's set-up for bash, zsh and fish, as written: this build installed with
# `cmake --install BUILD --prefix ~/.local` into a scratch HOME, the README's lines for each
# shell's start-up file appended as they stand there, then in each shell started as a person
# starts one (interactive, PATH without ~/.local/bin): `jd --scan DIR` and `jd TERM` land in
# the directory, and `man -w jd` finds the page.
set -u

bin=${DIRPICK_BIN_DIR:?DIRPICK_BIN_DIR names the directory of the built programs}
build=$(cd "$bin/.." && pwd)
src=${DIRPICK_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
[ -x "$bin/listscan" ] || { echo "listscan is not built: skipped"; exit 77; }

# shellcheck source=check_support.sh
. "$(dirname "$0")/check_support.sh"
home=$(scratch install_test)
trap 'rm -rf "$home"' EXIT

cmake --install "$build" --prefix "$home/.local" > "$home/install.log" 2>&1 ||
  { tail -20 "$home/install.log"; echo "FAIL: cmake --install"; exit 1; }
mkdir -p "$home/proj/alpha/installcase" "$home/proj/beta" "$home/tmp"

# The README's lines: under "# bash", "# zsh" and "# fish" in its set-up block, up to the
# next comment or the block's end.
readme_lines() {
  awk -v shell="# $1" '
    $1 == "#" && NF == 2 { on = ($0 ~ "^ *" shell "$"); next }
    on && /^    / { sub(/^    /, ""); print; next }
    on { on = 0 }' "$src/README.md"
}

# shell | its start-up file | how it is started
while IFS='|' read -r shell rc start; do
  if ! command -v "$shell" > /dev/null; then
    echo "$shell is missing: its case skipped"
    continue
  fi
  lines=$(readme_lines "$shell")
  [ -n "$lines" ] || { fail "the README has no set-up lines for $shell"; continue; }
  (cd "$home" && HOME=$home bash -c "$lines") || fail "$shell: the README's lines failed"
  [ -s "$home/$rc" ] || { fail "$shell: the README's lines wrote no $rc"; continue; }
  out=$(cd "$home" && env -i HOME="$home" TERM=dumb PATH=/usr/bin:/bin TMPDIR="$home/tmp" \
    $start "jd --scan ~/proj 2> /dev/null; jd installcase; pwd; command -v dirpick; man -w jd" \
    < /dev/null 2> "$home/$shell.err")
  expected="$home/proj/alpha/installcase
$home/.local/bin/dirpick
$home/.local/share/man/man1/jd.1.gz"
  [ "$out" = "$expected" ] || fail "$shell: got '$out', stderr: $(head -c 300 "$home/$shell.err")"
done << 'EOF'
bash|.bashrc|bash -i -c
zsh|.zshrc|zsh -i -c
fish|.config/fish/config.fish|fish -i -c
EOF

finish_checks
