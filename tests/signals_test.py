#!/usr/bin/env python3
"""Signals in the middle of a write, end to end: SIGINT, SIGTERM, SIGHUP and SIGQUIT at
random moments while the built dirpick writes the jump script of a 60 MB line (SIGKILL too,
which no handler sees: the file has no name until it is complete, and only a kill inside the
rename itself may leave the whole new file under its temporary name), and while listload and
liststore run. No temporary file and no probe file may be left, and the jump
script is the older one or the whole new one, never a part.

Each signal is sent DIRPICK_SIGNAL_RUNS times (30 by default; 200 for a run by hand) to
each, the jump-script runs stopping early after DIRPICK_SIGNAL_SECONDS (25) a signal so a
slow build (sanitizers, a loaded machine) stays within the test's deadline; the counts are
printed. The moments come from a seed printed at the start; DIRPICK_FAULT_SEED repeats it.
"""

import os
import random
import resource
import signal
import subprocess
import sys
import time

from e2e_support import (LIST, LOAD, OLD_SCRIPT, PICKER, SCRIPT, STORE, Scratch, Suite, check, main,
                         read_bytes, script_for)


class SignalScratch(Scratch):
    def __init__(self):
        super().__init__("dirpick-signals-")


FATAL_SIGNALS = [("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP),
                 ("SIGQUIT", signal.SIGQUIT)]


def no_core_file():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def start(argv, env):
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=no_core_file)


def timed_run(argv, env):
    began = time.monotonic()
    start(argv, env).wait(timeout=120)
    return time.monotonic() - began


def killed_at_random(rng, argv, env, earliest, latest, signo):
    """Runs argv, sends signo at a moment between earliest and latest seconds after its start
    and waits; True when the signal ended it (False: it ended before)."""
    p = start(argv, env)
    time.sleep(rng.uniform(earliest, latest))
    try:
        p.send_signal(signo)
    except ProcessLookupError:
        pass
    status = p.wait(timeout=120)
    return status == -signo


def test_signals_while_writing(rng, sc):
    runs = int(os.environ.get("DIRPICK_SIGNAL_RUNS", "30"))
    budget = float(os.environ.get("DIRPICK_SIGNAL_SECONDS", "25"))
    path = b"/" + b"s" * (60 * 1024 * 1024) + b"/needle"
    new = script_for(path)
    sc.write(LIST, path + b"\r\n")
    listing = read_bytes(sc.list)
    # The moments fall where the jump script is written: after the list has been read (a
    # run without a match takes as long) and before the run ends.
    reading = min(timed_run([PICKER, "nomatch"], sc.env()) for _ in range(3))
    whole = max(timed_run([PICKER, "needle"], sc.env()) for _ in range(3))
    tool = min(timed_run([t], sc.env()) for t in (LOAD, STORE, LOAD, STORE))
    for signame, signo in FATAL_SIGNALS + [("SIGKILL", signal.SIGKILL)]:
        case = f"{signame} while dirpick writes a 60 MB jump script"
        print(f"-- {case}", flush=True)
        killed = 0
        caught_in_rename = 0
        began = time.monotonic()
        for i in range(runs):
            if time.monotonic() - began > budget:
                break
            sc.write(SCRIPT, OLD_SCRIPT)
            killed += killed_at_random(rng, [PICKER, "needle"], sc.env(), reading * 0.8, whole * 1.1, signo)
            got = read_bytes(sc.script)
            if not check(got in (OLD_SCRIPT, new), f"{case}, run {i}: a half-written jump script "
                         f"({len(got or b'')} of {len(new)} bytes)"):
                break
            names = sc.names()
            if signo == signal.SIGKILL:
                # A kill that lands in the rename itself (which on some file systems waits
                # for the replaced file's data) leaves the whole new file under its name.
                named = [n for n in names if n not in (LIST, SCRIPT)]
                if len(named) == 1 and read_bytes(os.path.join(sc.temp, named[0])) == new:
                    caught_in_rename += 1
                    os.remove(os.path.join(sc.temp, named[0]))
                    names = sc.names()
            if not check(names == sorted([LIST, SCRIPT]), f"{case}, run {i}: TEMP holds {names}"):
                break
        print(f"   {killed} of {i + 1} runs ended by {signame}", flush=True)
        if caught_in_rename:
            print(f"   {caught_in_rename} of them in the rename: the whole new file left under its name",
                  flush=True)
        if signo == signal.SIGKILL:
            continue  # the list tools' probe files have names from the start
        case = f"{signame} while the list tools run"
        print(f"-- {case}", flush=True)
        killed = 0
        for i in range(runs):
            killed += killed_at_random(rng, [LOAD if i % 2 else STORE], sc.env(), 0, tool / 2, signo)
            if not check(sc.names() == sorted([LIST, SCRIPT]) and read_bytes(sc.list) == listing,
                         f"{case}, run {i}: TEMP holds {sc.names()}"):
                break
        print(f"   {killed} of {runs} runs ended by {signame}", flush=True)


class SignalsTest(Suite):
    programs = (PICKER, LOAD, STORE)
    seeded = True
    cases = (test_signals_while_writing,)

    def setUp(self):
        super().setUp()
        self.rng = random.Random(self.seed)
        self.sc = SignalScratch()

    def tearDown(self):
        self.sc.close()
        super().tearDown()


if __name__ == "__main__":
    sys.exit(main())
