#!/usr/bin/env python3
"""The daily menu through a pty: the first frame on a 1,000,000-line list with 100,000
matches, and a Backspace (the widening key) redrawn to the frame's last byte; the menu's
peak memory. Run by hand, never as a test:

    bench/daily_menu_bench.py BUILD_BIN_DIR [RUNS]

It writes the list to $WORK (default /tmp/dirpick-bench), runs tests/daily_menu_driver in
an 80x25 pty (answering its cursor position query) and prints the medians.
"""

import fcntl
import os
import pty
import select
import statistics
import struct
import sys
import termios
import time

LINES = 1_000_000
FRAME_END = b"\x1b[?7h"  # a frame's cells end here; the cursor follows


def make_list(path):
    if os.path.exists(path):
        return
    with open(path, "w") as f:
        for i in range(LINES):
            if i % 10 == 0:
                f.write(f"/home/user/projects/p{i % 977}/build/target{i}\n")
            else:
                f.write(f"/home/user/projects/p{i % 977}/src/module{i}/name{i}\n")


class Pty:
    def __init__(self, argv):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(argv[0], argv)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.out = b""

    def read_until(self, predicate, limit=30.0):
        """Reads until predicate(output) holds; the time it took."""
        start = time.monotonic()
        while not predicate(self.out):
            if time.monotonic() - start > limit:
                raise RuntimeError(f"no frame: {self.out[-200:]!r}")
            if select.select([self.fd], [], [], 0.5)[0]:
                data = os.read(self.fd, 1 << 16)
                if b"\x1b[6n" in data:
                    os.write(self.fd, b"\x1b[1;1R")
                self.out += data
        return time.monotonic() - start

    def peak_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def end(self):
        os.write(self.fd, b"\x1b")
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def frame_with(count):
    """The output's last frame shows count and has ended."""
    def done(out):
        at = out.rfind(count)
        return at >= 0 and out.find(FRAME_END, at) >= 0
    return done


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    driver = os.path.join(sys.argv[1], "daily_menu_driver")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    work = os.environ.get("WORK", "/tmp/dirpick-bench")
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "daily-menu-1m.txt")
    make_list(path)

    first, backspace, peak = [], [], []
    for _ in range(runs):
        p = Pty([driver, path, "target"])
        first.append(p.read_until(frame_with(b"1/100000")))
        peak.append(p.peak_kib())
        p.end()

        p = Pty([driver, path, "target9"])
        p.read_until(frame_with(b"1/11111"))
        time.sleep(0.1)
        mark = len(p.out)
        os.write(p.fd, b"\x7f")
        backspace.append(p.read_until(lambda out: frame_with(b"1/100000")(out[mark:])))
        p.end()

    ms = lambda xs: f"{statistics.median(xs) * 1000:.1f} ms (min {min(xs) * 1000:.1f}, max {max(xs) * 1000:.1f})"
    print(f"list: {LINES} lines, {os.path.getsize(path) / 1e6:.0f} MB; query 'target': 100000 matches")
    print(f"first frame from exec (list read, searched, ranked, drawn): {ms(first)}")
    print(f"Backspace 'target9' -> 'target' to the frame's last byte: {ms(backspace)}")
    print(f"peak memory of the menu's process: {statistics.median(peak) / 1024:.1f} MiB "
          f"(the list itself {os.path.getsize(path) / 2**20:.1f} MiB)")


if __name__ == "__main__":
    main()
