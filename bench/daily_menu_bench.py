#!/usr/bin/env python3
"""The daily menu through a pty: the first frame on a 1,000,000-line list with 100,000
matches, and a Backspace (the widening key) redrawn to the frame's last byte; the menu's
memory. Run by hand, never as a test:

    bench/daily_menu_bench.py BUILD_BIN_DIR [RUNS]

It writes the list to $WORK (default /tmp/dirpick-bench) as the active list of a state
directory there, makes the directories of its 100,000 matching lines (the daily mode leaves
out a row whose directory is gone), runs the picker's daily mode (`DIRPICK_DAILY=1 dirpick
target`, TEMP at that state directory, no refresh) in an 80x25 pty, answering its cursor
position query, and prints the medians. With the menu alone (tests/daily_menu_driver, which
reads the list into memory rather than mapping it) when the driver is built.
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


def make_list(path, tree):
    """The list (lines under tree), and the directories of its matching lines."""
    if os.path.exists(path):
        return
    with open(path + ".new", "w") as f:
        for i in range(LINES):
            if i % 10 == 0:
                target = f"{tree}/p{i % 977}/build/target{i}"
                os.makedirs(target, exist_ok=True)
                f.write(target + "\n")
            else:
                f.write(f"{tree}/p{i % 977}/src/module{i}/name{i}\n")
    os.rename(path + ".new", path)


class Pty:
    def __init__(self, argv, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(argv[0], argv, env or os.environ)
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

    def memory_kib(self):
        """VmHWM, RssAnon and RssFile of the process."""
        found = {}
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("VmHWM", "RssAnon", "RssFile"):
                    found[name] = int(value.split()[0])
        return found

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


def measure(start, runs):
    """First frames, Backspaces and memory of runs runs; start(query) starts a Pty."""
    first, backspace, memory = [], [], []
    for _ in range(runs):
        p = start("target")
        first.append(p.read_until(frame_with(b"1/100000")))
        memory.append(p.memory_kib())
        p.end()

        p = start("target9")
        p.read_until(frame_with(b"1/11111"))
        time.sleep(0.1)
        mark = len(p.out)
        os.write(p.fd, b"\x7f")
        backspace.append(p.read_until(lambda out: frame_with(b"1/100000")(out[mark:])))
        p.end()
    return first, backspace, memory


def report(what, first, backspace, memory):
    ms = lambda xs: f"{statistics.median(xs) * 1000:.1f} ms (min {min(xs) * 1000:.1f}, max {max(xs) * 1000:.1f})"
    mib = lambda name: f"{statistics.median(m[name] for m in memory) / 1024:.1f} MiB"
    print(f"{what}:")
    print(f"  first frame from exec (list read, searched, ranked, drawn): {ms(first)}")
    print(f"  Backspace 'target9' -> 'target' to the frame's last byte: {ms(backspace)}")
    print(f"  memory at the first frame: VmHWM {mib('VmHWM')}, RssAnon {mib('RssAnon')}, RssFile {mib('RssFile')}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    picker = os.path.join(sys.argv[1], "dirpick")
    driver = os.path.join(sys.argv[1], "daily_menu_driver")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    work = os.environ.get("WORK", "/tmp/dirpick-bench")
    state = os.path.join(work, "daily-menu-state")
    os.makedirs(state, mode=0o700, exist_ok=True)
    path = os.path.join(state, "Quor$5.00")
    make_list(path, os.path.join(work, "daily-menu-tree"))
    print(f"list: {LINES} lines, {os.path.getsize(path) / 1e6:.0f} MB; query 'target': 100000 matches; "
          f"load average {os.getloadavg()[0]:.1f}")

    env = dict(os.environ, TEMP=state, DIRPICK_DAILY="1", DIRPICK_REFRESH_HOURS="0")
    env.pop("NO_COLOR", None)
    report("the picker's daily mode (dirpick, the list mapped)",
           *measure(lambda query: Pty([picker, query], env), runs))
    if os.path.exists(driver):
        report("the menu alone (daily_menu_driver, the list read into memory)",
               *measure(lambda query: Pty([driver, path, query]), runs))


if __name__ == "__main__":
    main()
