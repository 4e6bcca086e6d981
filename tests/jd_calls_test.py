#!/usr/bin/env python3
"""What jd tells and returns, in interactive bash, zsh and fish under tmux.

A table of jd calls (no term, a missing or empty list, no match, one match, the menu's
Escape and Enter, a directory that was removed, hostile paths, TEMP values that are
refused) is run in each shell and in both modes (the daily picker and JD_MODE=classic),
then jd's own commands (--help, --version, jd -, jd PATH), checking the status, the message on standard error and the
directory the shell is in afterwards, with bash's nounset and zsh's nounset and
warn_create_global on. Then, in each shell: TEMP is never exported (env shows none and
Python's temporary directory is the one it would be without the wrapper), a TEMP set but not
exported is used, and `jd --scan ...` hands its arguments to `jdtool --scan` (a jdtool first
on PATH that notes them) with the user's TEMP, and its status back (jdtool_test.py tests
jdtool's scan itself).
"""

import itertools
import os
import re
import subprocess
import sys
import tempfile

from e2e_support import PICKER, Suite, Tmux, check, fail, main, write_list
from jd_support import MODES, ShellPane, available_shells, base_env

USAGE = rb"^usage: jd WORDS"
# Options some users keep on, under which the wrapper must still say nothing of its own.
STRICT = {"bash": "set -u", "zsh": "setopt nounset warn_create_global"}
# Below the scratch root: a name of 248 `%` (or `"`), 16 levels deep, about 4,000 of them
# in the path, still inside the path limit of 4096.
DEEP_LEVELS, DEEP_NAME = 16, 248
# The classic picker's path that no shell can change to is refused by jdtool --classic; the
# daily picker leaves it out, like a gone directory.
REFUSED = rb"^jdtool: the path picked (holds a NUL byte|is longer than the system path limit .*): refused\n$"


def left_out(term):
    return {"daily": (1, rb"^jd: no match for " + term + rb" \(1 match left out: its directory is gone or out "
                         rb"of reach\)\n$", None),
            "classic": (1, REFUSED, None)}


# name, TEMP, arguments, keys for the menu, then (status, stderr (a pattern; None: nothing),
# directory afterwards (below the tree; None: where the call started)) for both modes, or a
# dict of them by mode (a mode left out does not run the case)
CASES = [
    ("no term", "list", "", (), {"classic": (2, USAGE, None)}),
    ("an empty term", "list", "''", (), {"classic": (2, USAGE, None)}),
    ("missing list", "nolist", "onecase", (), (1, rb"(?i)\blist\b", None)),
    ("empty list", "emptylist", "onecase", (), (1, rb"(?i)\blist\b", None)),
    ("no match", "list", "zzz_nothing", (), {
        "daily": (1, rb"^jd: no match for zzz_nothing\n$", None),
        "classic": (1, rb"^(jd: no match for zzz_nothing\n)?$", None)}),
    ("one match", "list", "onecase", (), (0, None, b"onecase")),
    ("a term after --", "list", "-- -dashcase", (), (0, None, b"-dashcase")),
    ("an unknown option", "list", "-x", (), (2, rb"^jd: unknown option -x \(jd --help lists them\)\n$",
                                           None)),
    ("menu, Escape", "list", "menucase", ("Escape",), (1, None, None)),
    ("menu, Down Enter", "list", "menucase", ("Down", "Enter"), (0, None, b"menucase2")),
    ("a removed directory", "list", "removedcase", (), {
        "daily": left_out(b"removedcase")["daily"],
        "classic": (1, rb"^jd: cannot change to .*/removedcase: it no longer exists\n$", None)}),
    ("4,000 % in the path", "list", "pctcase", (), (
        0, None, b"/".join([b"%" * DEEP_NAME] * DEEP_LEVELS) + b"/pctcase")),
    ('4,000 " in the path', "list", "quotecase", (), (
        0, None, b"/".join([b'"' * DEEP_NAME] * DEEP_LEVELS) + b"/quotecase")),
    ("a NUL byte in the path", "list", "nulcase", (), left_out(b"nulcase")),
    ("a path over the limit", "list", "longcase", (), left_out(b"longcase")),
    ("a path of 1 MB", "list", "hugecase", (), left_out(b"hugecase")),
    ("TEMP=/tmp", "/tmp", "onecase", (), (1, rb"the directory /tmp may be written by others", None)),
    ("TEMP writable by its group", "groupw", "onecase", (), (
        1, rb"the directory .*/groupw may be written by others", None)),
    ("TEMP a missing directory", "missing", "onecase", (), (1, rb"the directory .*/missing ", None)),
    ("TEMP unset: the default under HOME", None, "onecase", (), (0, None, b"onecase")),
]
if os.geteuid() == 0:
    CASES.append(("TEMP of another user", "others", "onecase", (), (
        1, rb"the directory .*/others is not yours", None)))


def make_fixture(root):
    """The tree and the TEMP directories of the cases; gives a dict
    of the TEMP values by case key and the tree's path (bytes)."""
    broot = os.fsencode(root)
    tree = os.path.join(broot, b"tree")
    for name in (b"onecase", b"-dashcase", b"menucase1", b"menucase2"):
        os.makedirs(os.path.join(tree, name))
    deep = {}
    for case, char in ((b"pctcase", b"%"), (b"quotecase", b'"')):
        deep[case] = os.path.join(tree, *([char * DEEP_NAME] * DEEP_LEVELS), case)
        os.makedirs(deep[case])
    lines = [os.path.join(tree, n) for n in (b"onecase", b"-dashcase", b"menucase1", b"menucase2",
                                             b"removedcase")]
    lines += list(deep.values())
    lines += [tree + b"/nul\x00dir/nulcase", b"/" + b"x" * 5000 + b"/longcase",
              b"/" + b"y" * 1_000_000 + b"/hugecase"]

    temps = {}
    for key, mode in (("list", 0o700), ("nolist", 0o700), ("emptylist", 0o700), ("groupw", 0o770),
                      ("others", 0o700)):
        temps[key] = os.path.join(root, key)
        os.makedirs(temps[key])
        os.chmod(temps[key], mode)
    for key in ("list", "groupw", "others"):
        write_list(temps[key], lines)
    write_list(temps["emptylist"], [])
    if os.geteuid() == 0:
        os.chown(temps["others"], 65534, 65534)
    temps["missing"] = os.path.join(root, "missing")
    temps["/tmp"] = "/tmp"
    private = os.path.join(root, ".local", "state", "dirpick")
    os.makedirs(private, mode=0o700)
    os.chmod(os.path.dirname(private), 0o700)
    write_list(private, lines)
    temps[None] = private
    return temps, tree


def run_table(sh, temps, tree, start):
    for name, temp, args, keys, expect in CASES:
        if isinstance(expect, dict):
            if sh.mode not in expect:
                continue
            expect = expect[sh.mode]
        status, err, where = expect
        sh.set_var("TEMP", temps[temp] if temp is not None else None)
        got = sh.jd(args, start, keys, menu_shows="menucase2" if keys else None)
        case = f"{sh.shell} ({sh.mode}) {name}"
        if got[0] is None:
            fail(f"{case}: no result; screen:\n{sh.pane.capture()}")
            continue
        check(got[0] == status, f"{case}: status {got[0]}, expected {status}")
        if err is None:
            check(got[1] == b"", f"{case}: printed {got[1][:300]!r}")
        else:
            check(re.search(err, got[1]) is not None, f"{case}: printed {got[1][:400]!r}")
        expected = os.fsencode(start) if where is None else os.path.join(tree, where)
        check(got[2] == expected, f"{case}: in {got[2][:200]!r}, expected {expected[:200]!r}")
    leftover = [n for t in temps.values() if os.path.isdir(t) and t != "/tmp"
                for n in os.listdir(t) if n.startswith("jd.")]
    check(not leftover, f"{sh.shell} ({sh.mode}): per-call directories left: {leftover}")


def check_own_commands(sh, temps, tree, start):
    """What jd does without a search: --help on stdout within 80 columns, --version, jd -,
    jd PATH, and one line for a name that matches nothing."""
    case = f"{sh.shell} ({sh.mode})"
    sh.set_var("TEMP", temps["list"])
    out = os.path.join(sh.files, "out")
    sh.command(f"jd --help > '{out}' 2>&1; echo \"rc={sh.status_var}\" >> '{out}'")
    with open(out, "rb") as f:
        text = f.read()
    check(re.match(rb"(?s)" + USAGE + rb".*--scan.*--forget.*JD_MODE=classic.*JD_RECORD=0.*\nrc=0\n$", text),
          f"{case} jd --help: {text[:300]!r}")
    wide = [l for l in text.decode(errors="replace").splitlines() if len(l) > 80]
    check(not wide, f"{case} jd --help: lines over 80 columns: {wide}")
    sh.command(f"jd --version > '{out}' 2>&1; echo \"rc={sh.status_var}\" >> '{out}'")
    with open(out, "rb") as f:
        text = f.read()
    check(re.match(rb"^jd \S+\nrc=0\n$", text), f"{case} jd --version: {text!r}")
    # The classic picker says nothing when nothing matches.
    got = sh.jd("nosuchname", start)
    said = b"jd: no match for nosuchname\n" if sh.mode == "daily" else b""
    check(got == (1, said, os.fsencode(start)), f"{case} jd nosuchname: {got}")
    for args, expected in (("onecase", os.path.join(tree, b"onecase")), ("-", os.fsencode(start)),
                           (os.fsdecode(tree) + "/menucase1", os.path.join(tree, b"menucase1")),
                           ("..", tree)):
        # One call from start, then args: jd - goes back to start.
        rc, err, pwd = sh.jd(f"onecase > /dev/null; jd {args}", start)
        check((rc, err, pwd) == (0, b"", expected), f"{case} jd {args}: {(rc, err, pwd)}")


def check_temp_stays(sh, env):
    """With neither TEMP nor TMPDIR, after the wrapper was loaded and a call made: the
    shell's environment has no TEMP, and Python's temporary directory is what it is without
    the wrapper. TMPDIR is set again afterwards, not exported."""
    sh.set_var("TEMP", None)
    sh.set_var("TMPDIR", None)
    out = os.path.join(sh.files, "env")
    sh.command(f"jd zzz_nothing 2> /dev/null; env > '{out}'; python3 -c 'import tempfile; print(tempfile.gettempdir())' >> '{out}'")
    with open(out, "rb") as f:
        lines = f.read().splitlines()
    temps = [line for line in lines[:-1] if line.upper().startswith(b"TEMP=")]
    check(not temps, f"{sh.shell}: TEMP is in the environment: {temps}")
    clean = {k: v for k, v in env.items() if k != "TMPDIR"}
    expected = subprocess.run(["python3", "-c", "import tempfile; print(tempfile.gettempdir())"],
                              env=clean, stdout=subprocess.PIPE).stdout.strip()
    check(lines[-1:] == [expected], f"{sh.shell}: tempfile.gettempdir() is {lines[-1:]}, expected {expected}")
    sh.set_var("TMPDIR", env["TMPDIR"])


def check_scan(sh, root, temps):
    """jd --scan [--add] [ROOT...] runs `jdtool --scan` with those arguments, as they are, and
    the user's TEMP; jdtool's status is jd's. A jdtool first on PATH for these calls notes its
    TEMP and arguments (NUL-separated) and ends with the status in the file scan-status."""
    fake = os.path.join(root, "fake-jdtool")
    record = os.path.join(root, "scan-record")
    if not os.path.exists(fake):
        os.makedirs(fake)
        with open(os.path.join(fake, "jdtool"), "w") as f:
            f.write("#!/bin/sh\n"
                    f"printf '%s\\0' \"$TEMP\" \"$@\" > '{record}'\n"
                    f"exit \"$(cat '{root}/scan-status')\"\n")
        os.chmod(os.path.join(fake, "jdtool"), 0o755)
    put_first, take_off = {"fish": (f"set -g PATH '{fake}' $PATH", "set -e PATH[1]")}.get(
        sh.shell, (f"PATH='{fake}':\"$PATH\"", "PATH=${PATH#*:}"))
    sh.set_var("TEMP", temps["list"])
    sh.command(put_first)
    for args, status in ((["/r1", "root two"], 0), ([], 0), (["--add", "/r3 ", "-x"], 0), (["/r4"], 2)):
        if os.path.exists(record):
            os.remove(record)
        with open(os.path.join(root, "scan-status"), "w") as f:
            f.write(str(status))
        got = sh.jd("--scan " + " ".join(f"'{a}'" for a in args), root)
        case = f"{sh.shell} jd --scan {args} (jdtool status {status})"
        if got[0] is None:
            fail(f"{case}: no result; screen:\n{sh.pane.capture()}")
            continue
        check(got[:2] == (status, b""), f"{case}: status {got[0]}, stderr {got[1][:200]!r}")
        try:
            with open(record, "rb") as f:
                recorded = f.read().split(b"\0")[:-1]
        except FileNotFoundError:
            fail(f"{case}: jdtool did not run")
            continue
        expected = [os.fsencode(temps["list"]), b"--scan", *[os.fsencode(a) for a in args]]
        check(recorded == expected, f"{case}: jdtool got TEMP and arguments {recorded}, expected {expected}")
    sh.command(take_off)


def test_calls_in_every_shell():
    with tempfile.TemporaryDirectory(prefix="jd_calls_test.") as root:
        temps, tree = make_fixture(root)
        start = os.path.join(root, "start")
        os.makedirs(start)
        env = base_env(root, TMPDIR=os.path.join(root, "tmpdir"))
        server = Tmux(root, "tmux")
        try:
            for mode, shell in itertools.product(MODES, available_shells()):
                sh = ShellPane(server, shell, root, env, mode=mode)
                if not check(sh.ok, f"{shell}: the wrapper was not loaded; screen:\n{sh.pane.capture()}"):
                    continue
                if shell in STRICT:
                    sh.command(STRICT[shell])
                check_temp_stays(sh, env)
                run_table(sh, temps, tree, start)
                check_own_commands(sh, temps, tree, start)
                check_scan(sh, root, temps)
                sh.pane.close()
        finally:
            server.close()


class JdCallsTest(Suite):
    tools = ("tmux",)
    programs = (PICKER,)
    cases = (test_calls_in_every_shell,)


if __name__ == "__main__":
    sys.exit(main())
