#!/usr/bin/env python3
"""jdtool end to end: its options and statuses, the state directory it opens (the default
one made private under the home, never in /tmp), and the record of visits written by many
processes at once and by processes killed with SIGKILL at random moments."""

import os
import random
import signal
import stat
import subprocess
import sys
import time

from e2e_support import JDTOOL, VISITS, Scratch, Suite, check, main, read_bytes, run

HEADER = b"dirpick visits 1"


def record_entries(path):
    """The record's entries as {path: (count, time)}; None when a line is no entry."""
    data = read_bytes(path)
    if data is None:
        return {}
    lines = data.split(b"\n")
    if lines[0] != HEADER or lines[-1] != b"":
        return None
    entries = {}
    for line in lines[1:-1]:
        fields = line.split(b"\t", 2)
        if len(fields) != 3:
            return None
        try:
            entries[fields[2]] = (float(fields[0]), int(fields[1]))
        except ValueError:
            return None
    return entries


def test_options(sc):
    dirs = [os.path.join(sc.root, n) for n in ("a", "b")]
    for d in dirs:
        os.mkdir(d)
    env = sc.env()
    record = os.path.join(sc.temp, VISITS)
    cases = [
        # arguments, status, stdout, stderr holds, record afterwards {path: count}
        (["--version"], 0, b"jdtool ", b"", {}),
        (["--home"], 0, sc.temp.encode() + b"\n", b"", {}),
        (["--record", dirs[0]], 0, b"", b"", {dirs[0]: 1}),
        (["--record", dirs[0] + "//./"], 0, b"", b"", {dirs[0]: 2}),
        (["--record", dirs[1]], 0, b"", b"", {dirs[0]: 2, dirs[1]: 1}),
        (["--record", os.path.join(sc.root, "missing")], 0, b"", b"", None),
        (["--record", record], 0, b"", b"", None),  # a file, no directory
        (["--record", "relative"], 2, b"", b"absolute path", None),
        (["--record"], 2, b"", b"takes DIR", None),
        (["--record", dirs[0], dirs[1]], 2, b"", b"takes DIR", None),
        (["--forget", dirs[0] + "/"], 0, b"", b"", {dirs[1]: 1}),
        (["--forget", dirs[0] + "//./"], 1, b"", b"is not in the record", None),
        (["--forget", os.path.join(dirs[1], "..", "b")], 0, b"", b"", {}),
        ([], 2, b"", b"an option is needed", None),
        (["--bogus"], 2, b"", b"unknown option --bogus", None),
        (["--help"], 0, b"Usage: jdtool", b"", None),
    ]
    before = {}
    for args, status, out, err_holds, after in cases:
        case = "jdtool " + " ".join(args)
        got_status, got_out, got_err = run([JDTOOL, *args], env)
        check(got_status == status, f"{case}: status {got_status}, expected {status}; stderr {got_err!r}")
        check(got_out.startswith(out) if out else got_out == b"", f"{case}: stdout {got_out[:200]!r}")
        check(err_holds in got_err if err_holds else got_err == b"", f"{case}: stderr {got_err!r}")
        entries = record_entries(record)
        want = before if after is None else {k.encode(): v for k, v in after.items()}
        check(entries is not None and {k: c for k, (c, _) in entries.items()} == want,
              f"{case}: the record holds {entries}, expected {want}")
        before = want
    for line in run([JDTOOL, "--help"], env)[1].splitlines():
        check(len(line) <= 80, f"jdtool --help: a line wider than 80 columns: {line!r}")


def test_state_directory(sc):
    """TEMP unset: ${XDG_STATE_HOME:-$HOME/.local/state}/dirpick, made 0700 with its parents;
    a TEMP others may write, or a file, is refused with a message."""
    home = os.path.join(sc.root, "home")
    os.mkdir(home, 0o700)
    old_umask = os.umask(0)
    try:
        for case, env, made in (
                ("HOME only", {"HOME": home}, os.path.join(home, ".local", "state", "dirpick")),
                ("XDG_STATE_HOME", {"HOME": "/nonexistent", "XDG_STATE_HOME": os.path.join(home, "st")},
                 os.path.join(home, "st", "dirpick")),
                ("TEMP empty", {"HOME": home, "TEMP": ""}, os.path.join(home, ".local", "state", "dirpick"))):
            env = {"PATH": sc.path, **env}
            status, out, err = run([JDTOOL, "--record", sc.root], env)
            check(status == 0 and err == b"", f"{case}: status {status}, stderr {err!r}")
            check(os.path.isfile(os.path.join(made, VISITS)), f"{case}: no record in {made}")
            for d in (made, os.path.dirname(made)):
                mode = stat.S_IMODE(os.stat(d).st_mode)
                check(mode == 0o700, f"{case}: {d} has mode {mode:o}")
            status, out, _ = run([JDTOOL, "--home"], env)
            check(out == made.encode() + b"\n", f"{case}: --home printed {out!r}")
    finally:
        os.umask(old_umask)
    shared = os.path.join(sc.root, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    a_file = os.path.join(sc.root, "file")
    open(a_file, "wb").close()
    for case, temp, holds in (("TEMP others may write", shared, b"written by others"),
                              ("TEMP a file", a_file, b"Not a directory"),
                              ("TEMP missing", os.path.join(sc.root, "none"), b"cannot be opened")):
        status, out, err = run([JDTOOL, "--record", sc.root], {"PATH": sc.path, "TEMP": temp})
        check(status == 1 and holds in err and err.startswith(b"jdtool: ") and err.count(b"\n") == 1,
              f"{case}: status {status}, stderr {err!r}")
        check(not os.path.exists(os.path.join(temp, VISITS)), f"{case}: a record was written")
    status, _, err = run([JDTOOL, "--home"], {"PATH": sc.path})
    check(status == 1 and b"HOME" in err, f"neither TEMP nor HOME: status {status}, stderr {err!r}")


def test_many_writers(sc):
    """8 processes record 200 visits each at once: every visit is counted."""
    dirs = [os.path.join(sc.root, f"d{i}") for i in range(4)]
    for d in dirs:
        os.mkdir(d)
    script = 'for i in $(seq 200); do "$0" --record "$1" || exit 1; done'
    writers = [subprocess.Popen(["sh", "-c", script, JDTOOL, dirs[i % len(dirs)]], env=sc.env(),
                                stderr=subprocess.PIPE) for i in range(8)]
    for w in writers:
        _, err = w.communicate(timeout=300)
        check(w.returncode == 0 and err == b"", f"many writers: a writer ended {w.returncode}: {err[:200]!r}")
    entries = record_entries(os.path.join(sc.temp, VISITS))
    counts = {k.decode(): c for k, (c, _) in (entries or {}).items()}
    check(counts == {d: 400 for d in dirs}, f"many writers: the record counts {counts}")
    check(sorted(os.listdir(sc.temp)) == [VISITS, VISITS + ".lock"], f"many writers: TEMP holds {os.listdir(sc.temp)}")


def test_killed_writers(sc, rng):
    """Writers killed by SIGKILL at random moments leave a whole record, whose counts only grew."""
    dirs = [os.path.join(sc.root, f"k{i}") for i in range(3)]
    for d in dirs:
        os.mkdir(d)
    record = os.path.join(sc.temp, VISITS)
    script = 'while :; do "$0" --record "$1"; done'
    previous = {}
    for round_ in range(40):
        writers = [subprocess.Popen(["sh", "-c", script, JDTOOL, d], env=sc.env(), start_new_session=True)
                   for d in dirs]
        time.sleep(rng.uniform(0.005, 0.05))
        for w in writers:
            os.killpg(w.pid, signal.SIGKILL)
            w.wait()
        entries = record_entries(record)
        if not check(entries is not None, f"killed writers, round {round_}: the record is not whole: "
                                          f"{(read_bytes(record) or b'')[-200:]!r}"):
            return
        shrunk = [k for k, (c, _) in previous.items() if entries.get(k, (0, 0))[0] < c]
        check(not shrunk, f"killed writers, round {round_}: counts went down for {shrunk}")
        previous = entries
    status, _, err = run([JDTOOL, "--record", dirs[0]], sc.env())
    check(status == 0 and err == b"", f"killed writers: a later record ends {status}: {err!r}")
    left = [n for n in os.listdir(sc.temp) if n not in (VISITS, VISITS + ".lock")]
    check(not left, f"killed writers: TEMP holds {left} after a later record")


class JdtoolTest(Suite):
    programs = (JDTOOL,)
    seeded = True
    cases = (test_options, test_state_directory, test_many_writers, test_killed_writers)

    @property
    def sc(self):
        """A scratch TEMP of the case's own, mode 700, removed after it."""
        sc = Scratch("jdtool-")
        os.chmod(sc.temp, 0o700)
        self.addCleanup(sc.close)
        return sc

    @property
    def rng(self):
        return random.Random(self.seed)


if __name__ == "__main__":
    sys.exit(main())
