#!/bin/sh
# Bytes that reach the terminal per repaint, counts only (nothing is timed):
# - vt_probe: an 80x20 menu area painted once, the same paint again (cells left as they were
#   are not sent), and a paint that moves the highlight by one row;
# - dirpick itself in a pseudo-terminal of 80x25 and of 200x50, the same menu of 30 entries:
#   the bytes written after each key of a fixed sequence (Down, Up, Right, Left, Page Down,
#   Home), as the mean and the largest per key press.
#   bench/vt_repaint_bench.sh [BIN_DIR]    (default: $DIRPICK_BIN_DIR, else build/bin)
bin_dir=${1:-${DIRPICK_BIN_DIR:-build/bin}}
if [ ! -x "$bin_dir/vt_probe" ] || [ ! -x "$bin_dir/dirpick" ]; then
  echo "vt_probe or dirpick not found in $bin_dir (build the vt_probe and dirpick targets)" >&2
  exit 1
fi
"$bin_dir/vt_probe" --bench || exit 1
echo
exec python3 - "$bin_dir/dirpick" << 'EOF'
import fcntl, os, select, shutil, struct, sys, tempfile, termios, time

PICKER = sys.argv[1]
KEYS = [("Down", b"\x1b[B")] * 24 + [("Up", b"\x1b[A")] * 4 + [("Right", b"\x1b[C")] * 3 + \
       [("Left", b"\x1b[D")] * 3 + [("Page Down", b"\x1b[6~"), ("Home", b"\x1b[1~")]
QUIET = 0.15  # seconds without output that end the answer to a key


def drain(fd, quiet):
    """Everything fd writes until it has been quiet for `quiet` seconds; cursor queries answered."""
    got = b""
    while True:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            return got
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return got
        if not chunk:
            return got
        if b"\x1b[6n" in chunk:
            os.write(fd, b"\x1b[1;1R")
        got += chunk


def measure(width, height, temp):
    pid, fd = os.forkpty()
    if pid == 0:
        os.execve(PICKER, [PICKER, "src"], {"TEMP": temp, "TERM": "xterm-256color", "PATH": "/usr/bin:/bin"})
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", height, width, 0, 0))
    first = len(drain(fd, 0.5))
    counts = []
    for _, key in KEYS:
        os.write(fd, key)
        counts.append(len(drain(fd, QUIET)))
    os.write(fd, b"\r")
    drain(fd, QUIET)
    os.waitpid(pid, 0)
    os.close(fd)
    return first, counts


root = tempfile.mkdtemp(prefix="dirpick-repaint-")
try:
    with open(os.path.join(root, "Quor$5.00"), "wb") as f:
        for i in range(30):
            f.write(b"/home/user/projects/project-%02d/src\r\n" % i)
    print(f"dirpick, 30 entries, {len(KEYS)} keys   first paint  bytes/key mean  max")
    for width, height in ((80, 25), (200, 50)):
        first, counts = measure(width, height, root)
        print(f"{width}x{height:<28} {first:11d} {sum(counts) / len(counts):15.1f} {max(counts):4d}")
finally:
    shutil.rmtree(root, ignore_errors=True)
EOF
