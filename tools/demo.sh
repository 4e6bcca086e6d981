#!/usr/bin/env bash
# Builds the programs and shows the picker on a real list: listscan makes the list of the
# directories under /usr/share (or DEMO_ROOT), and `dirpick TERM` (default: doc) opens
# its menu. In a terminal the menu is yours to use (arrows, Enter, Escape); without one the
# demo drives it in a tmux pane and prints what the screen shows.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh posix
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIRPICK_TESTS=OFF >/dev/null
cmake --build build/demo
bin=$PWD/build/demo/bin

root=${DEMO_ROOT:-/usr/share}
term=${1:-doc}
export TEMP
TEMP=$(mktemp -d)
trap 'rm -rf "$TEMP"' EXIT
"$bin/listscan" "$root"   # writes $TEMP/Quor$5.00 and says how many directories it found
echo "Searching for \"$term\"."

show_script() {
  if [ -f "$TEMP/Quor\$5.bat" ]; then
    echo "Jump script written:"
    sed 's/\r$//; s/^/    /' "$TEMP/Quor\$5.bat"
  else
    echo "No jump script (no match, or Escape)."
  fi
}

if [ -t 0 ] && [ -t 1 ]; then
  "$bin/dirpick" "$term"
  show_script
  exit 0
fi

sock=dirpick-demo-$$
tmux -L "$sock" new-session -d -x 80 -y 25 -e TEMP="$TEMP" \
  "printf 'dirpick %s\r\n' '$term'; '$bin/dirpick' '$term'; sleep 5"
sleep 1
for key in Down Down Down; do tmux -L "$sock" send-keys "$key"; sleep 0.2; done
echo "The menu after three presses of the down arrow (80x25 terminal):"
tmux -L "$sock" capture-pane -p | sed 's/^/  | /'
tmux -L "$sock" send-keys Enter
sleep 0.5
tmux -L "$sock" kill-server 2>/dev/null || true
show_script
