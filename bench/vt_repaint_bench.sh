#!/bin/sh
# Bytes and writes that reach the terminal per repaint of an 80x20 menu area: a first paint,
# the same paint again (cells left as they were are not sent) and a paint that moves the
# highlight by one row. Counts only; nothing is timed.
#   bench/vt_repaint_bench.sh [BIN_DIR]    (default: $DIRPICK_BIN_DIR, else build/bin)
bin_dir=${1:-${DIRPICK_BIN_DIR:-build/bin}}
if [ ! -x "$bin_dir/vt_probe" ]; then
  echo "vt_probe not found in $bin_dir (build the vt_probe target)" >&2
  exit 1
fi
exec "$bin_dir/vt_probe" --bench
