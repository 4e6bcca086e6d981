#!/usr/bin/env python3
"""jdtool end to end: its options and statuses, the state directory it opens (the default
one made private under the home, never in /tmp), the record of visits written by many
processes at once and by processes killed with SIGKILL at random moments, the scan with its
remembered roots and exclusions, the background refresh, the status, completion, and the
classic call's file work around the picker (on fd 3, the call's directory always removed).

Where a case must see what jdtool runs, it runs a copy of jdtool in a directory of the
case's own, beside shell scripts standing in for listscan, liststore or dirpick (jdtool runs
the programs beside its own executable)."""

import fcntl
import os
import pty
import random
import select
import shutil
import signal
import stat
import subprocess
import sys
import time

from e2e_support import (BIN_DIR, JDTOOL, LIST, SCRIPT, VISITS, Scratch, Suite, User, check, main,
                         read_bytes, run, script_for, wait_for, write_list)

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


ROOTS = "dirpick.roots"
REFRESH = "dirpick.refresh"
REFRESH_LOCK = "dirpick.refresh.lock"
DEFAULT_EXCLUSIONS = ["node_modules", "bower_components", "__pycache__", "*.egg-info", "site-packages", "CMakeFiles"]


def list_lines(sc):
    return (read_bytes(sc.list) or b"").decode().splitlines()


def tool_beside(sc, **scripts):
    """A copy of jdtool in a directory of its own, beside the built listscan, liststore and
    dirpick, or for each of scripts (name: shell text) a script standing in for it."""
    directory = os.path.join(sc.root, "bin")
    os.makedirs(directory, exist_ok=True)
    os.chmod(sc.root, 0o755)
    shutil.copy2(JDTOOL, directory)
    for name in ("listscan", "liststore", "dirpick"):
        path = os.path.join(directory, name)
        if os.path.lexists(path):
            os.remove(path)
        if name in scripts:
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + scripts[name])
            os.chmod(path, 0o755)
        else:
            os.symlink(os.path.join(BIN_DIR, name), path)
    return os.path.join(directory, "jdtool")


def make_tree(base, paths):
    for p in paths:
        os.makedirs(os.path.join(base, p), exist_ok=True)


def test_scan(sc):
    """Roots remembered, added, replaced; exclusions from the file or the defaults; a root
    listscan refuses leaves the list and the roots as they were."""
    one, two = os.path.join(sc.root, "one"), os.path.join(sc.root, "two")
    make_tree(one, ["app/node_modules/dep", "app/src/__pycache__", "app/build", "pkg/x.egg-info", "docs"])
    make_tree(two, ["proj/target", "proj/lib"])
    config = os.path.join(sc.root, "config")
    exclude = os.path.join(config, "dirpick", "exclude")
    env = sc.env(HOME=sc.root, XDG_CONFIG_HOME=config)
    kept = ["app", "app/build", "app/src", "docs", "pkg"]
    # arguments, the exclusion file's text (None: no file), roots kept, lines of the list
    cases = [
        (["--scan", one], None, [one], [f"{one}/{p}" for p in kept]),
        (["--scan", "--add", two + "/"], None, [one, two],
         [f"{one}/{p}" for p in kept] + [f"{two}/{p}" for p in ("proj", "proj/lib", "proj/target")]),
        (["--scan"], "# what I never go to\n  build \n\n*/proj/*\n", [one, two],
         [f"{one}/{p}" for p in ("app", "app/node_modules", "app/node_modules/dep", "app/src", "app/src/__pycache__",
                                 "docs", "pkg", "pkg/x.egg-info")] + [f"{two}/proj"]),
        (["--scan", "--", two], "", [two], [f"{two}/{p}" for p in ("proj", "proj/lib", "proj/target")]),
    ]
    for args, exclusions, roots, lines in cases:
        case = "jdtool " + " ".join(args) + ("" if exclusions is None else f" (exclusions {exclusions!r})")
        if exclusions is None:
            shutil.rmtree(config, ignore_errors=True)
        else:
            os.makedirs(os.path.dirname(exclude), exist_ok=True)
            with open(exclude, "w") as f:
                f.write(exclusions)
        status, out, err = run([JDTOOL, *args], env)
        check(status == 0, f"{case}: status {status}, stderr {err[-300:]!r}")
        check(b"listscan: " in err, f"{case}: listscan's summary is not shown: {err[-300:]!r}")
        check(sorted(list_lines(sc)) == sorted(lines), f"{case}: the list holds {list_lines(sc)}")
        check((read_bytes(os.path.join(sc.temp, ROOTS)) or b"").decode().splitlines() == roots,
              f"{case}: the roots kept are {read_bytes(os.path.join(sc.temp, ROOTS))!r}")
    before = read_bytes(sc.list)
    for args, status_wanted in ((["--scan", os.path.join(sc.root, "missing")], 2), (["--scan", "--add"], 2)):
        status, _, err = run([JDTOOL, *args], env)
        check(status == status_wanted and err, f"jdtool {args}: status {status}, stderr {err!r}")
        check(read_bytes(sc.list) == before, f"jdtool {args}: the list changed")
        check(read_bytes(os.path.join(sc.temp, ROOTS)) == (two + "\n").encode(), f"jdtool {args}: the roots changed")
    # No root given or kept: the home directory.
    os.remove(os.path.join(sc.temp, ROOTS))
    status, _, err = run([JDTOOL, "--scan"], sc.env(HOME=two, XDG_CONFIG_HOME=config))
    check(status == 0 and sorted(list_lines(sc)) == [f"{two}/{p}" for p in ("proj", "proj/lib", "proj/target")],
          f"jdtool --scan of the home: status {status}, list {list_lines(sc)}, {err[-200:]!r}")


def test_failed_scan(sc, user):
    """As a user of the test's own: an unreadable root ends with listscan's status and
    message, the older list byte for byte, and liststore is not run."""
    if user.entry is None:
        return
    marker = os.path.join(sc.root, "liststore-ran")
    jdtool = tool_beside(sc, liststore='touch "$MARKER"\n')
    locked = os.path.join(sc.root, "locked")
    make_tree(locked, ["inside"])
    os.chmod(locked, 0o700)
    old = b"/old/list\r\n"
    sc.write(LIST, old)
    for path in (sc.temp, sc.list):
        os.chown(path, user.entry.pw_uid, user.entry.pw_gid)
    env = sc.env(HOME=sc.root, MARKER=marker)
    status, _, err = run([jdtool, "--scan", locked], env, prefix=user.prefix)
    check(status == 1 and b"cannot read the root" in err, f"unreadable root: status {status}, stderr {err[-300:]!r}")
    check(read_bytes(sc.list) == old, "unreadable root: the older list changed")
    check(not os.path.exists(marker), "unreadable root: liststore was run")
    check(not os.path.exists(os.path.join(sc.temp, ROOTS)), "unreadable root: it was remembered")
    # The same user with a root it reads: liststore runs.
    readable = os.path.join(sc.root, "readable")
    make_tree(readable, ["sub"])
    os.chown(sc.root, user.entry.pw_uid, user.entry.pw_gid)
    status, _, err = run([jdtool, "--scan", readable], env, prefix=user.prefix)
    check(status == 0 and os.path.exists(marker), f"readable root: status {status}, liststore ran "
                                                  f"{os.path.exists(marker)}, {err[-300:]!r}")


def run_on_terminal(argv, env, seconds=60):
    """Runs argv with a terminal of its own as its standard streams; gives (status, what it
    wrote on the terminal)."""
    master, slave = pty.openpty()
    p = subprocess.Popen(argv, env=env, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + seconds
    while p.poll() is None and time.monotonic() < deadline:
        if select.select([master], [], [], 0.1)[0]:
            try:
                shown += os.read(master, 4096)
            except OSError:
                break
    status = p.wait(timeout=max(1, deadline - time.monotonic()))
    os.close(master)
    return status, shown


def test_refresh(sc):
    """Quiet on a terminal, at low priority, its outcome kept; a second one while one runs
    ends at once; a failed one keeps the list and says why."""
    tree = os.path.join(sc.root, "tree")
    make_tree(tree, ["a/b", "c"])
    sc.write(ROOTS, (tree + "\n").encode())
    nice_file = os.path.join(sc.root, "nice")
    jdtool = tool_beside(sc)
    env = sc.env(HOME=sc.root)
    before = time.time()
    status, shown = run_on_terminal([jdtool, "--refresh"], env)
    check(status == 0 and shown == b"", f"refresh: status {status}, on the terminal {shown[-300:]!r}")
    check(sorted(list_lines(sc)) == [f"{tree}/{p}" for p in ("a", "a/b", "c")], f"refresh: list {list_lines(sc)}")
    outcome = dict(line.split(" ", 1) for line in (read_bytes(os.path.join(sc.temp, REFRESH)) or b"").decode().splitlines())
    check(outcome.get("status") == "0" and outcome.get("lines") == "3" and
          before - 1 <= int(outcome.get("started", 0)) <= int(outcome.get("ended", 0)) <= time.time() + 1,
          f"refresh: the outcome kept is {outcome}")

    # listscan stands in: it notes its priority and waits until the test lets it go.
    gate = os.path.join(sc.root, "gate")
    jdtool = tool_beside(sc, listscan=f'nice > "{nice_file}"\nwhile [ ! -e "{gate}" ]; do sleep 0.05; done\n'
                                      'echo "listscan: stood in" >&2\nexit 1\n')
    first = subprocess.Popen([jdtool, "--refresh"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    check(wait_for(lambda: os.path.exists(nice_file) and read_bytes(nice_file)), "refresh: listscan never started")
    check((read_bytes(nice_file) or b"").strip() == b"10", f"refresh: listscan runs at nice {read_bytes(nice_file)!r}")
    status, out, err = run([jdtool, "--refresh"], env)
    check(status == 0 and out == err == b"", f"a second refresh: status {status}, {out!r} {err!r}")
    check(first.poll() is None, "a second refresh ended the first")
    status, out, _ = run([jdtool, "--status"], env)
    check(b"it runs now" in out, f"status while a refresh runs: {out!r}")
    open(gate, "w").close()
    out, err = first.communicate(timeout=60)
    check(first.returncode == 1 and out == err == b"", f"a failed refresh: status {first.returncode}, {out!r} {err!r}")
    outcome = (read_bytes(os.path.join(sc.temp, REFRESH)) or b"").decode()
    check("status 1" in outcome and "message listscan: stood in" in outcome, f"a failed refresh: outcome {outcome!r}")
    check(sorted(list_lines(sc)) == [f"{tree}/{p}" for p in ("a", "a/b", "c")], "a failed refresh: the list changed")


def test_status(sc):
    """Where the files are, the list, the record, the roots and exclusions (the defaults
    marked), the refresh setting and the last refresh: every line within 80 columns, a long
    path shown by its end."""
    deep = os.path.join(sc.root, "a-directory-with-a-rather-long-name-" * 3)
    os.makedirs(deep)
    os.chmod(deep, 0o700)
    write_list(deep, [b"/x/one", b"/x/two"])
    old = time.time() - 3 * 3600
    os.utime(os.path.join(deep, LIST), (old, old))
    with open(os.path.join(deep, VISITS), "wb") as f:
        f.write(b"dirpick visits 1\n3\t1700000000\t/x/one\n")
    with open(os.path.join(deep, ROOTS), "wb") as f:
        f.write(b"/x\n/y\n")
    with open(os.path.join(deep, REFRESH), "wb") as f:
        f.write(f"started {int(old)}\nended {int(old) + 65}\nstatus 0\nlines 2\n".encode())
    cases = [
        # environment, what the output holds
        ({}, ["2 lines, made 3 hours ago", "1 directory", "/x\n", "/y\n", "the defaults",
              *(p + "\n" for p in DEFAULT_EXCLUSIONS), "24 hours old (the default", "ended after 65 seconds",
              "the list made, 2 lines", "  directory   ..." + deep[-63:] + "\n"]),
        ({"DIRPICK_REFRESH_HOURS": "0"}, ["never"]),
        ({"DIRPICK_REFRESH_HOURS": "6"}, ["6 hours old (JD_REFRESH_HOURS)"]),
    ]
    for extra, holds in cases:
        status, out, err = run([JDTOOL, "--status"], {"PATH": sc.path, "TEMP": deep, "HOME": sc.root, **extra})
        text = out.decode()
        check(status == 0 and err == b"", f"status {extra}: status {status}, {err!r}")
        missing = [h for h in holds if h not in text]
        check(not missing, f"status {extra}: lacks {missing} in {text!r}")
        wide = [line for line in text.splitlines() if len(line) > 80]
        check(not wide, f"status {extra}: lines wider than 80 columns: {wide}")
    exclude = os.path.join(sc.root, ".config", "dirpick", "exclude")
    os.makedirs(os.path.dirname(exclude))
    with open(exclude, "w") as f:
        f.write("# mine\nvendor\n")
    out = run([JDTOOL, "--status"], {"PATH": sc.path, "TEMP": deep, "HOME": sc.root})[1].decode()
    check("from the file" in out and "  vendor\n" in out and "node_modules" not in out and "# mine" not in out,
          f"status with a file of exclusions: {out!r}")


def test_complete(sc):
    """The distinct last components of the list and the record that match, best first (the
    recorded ones by frecency, then the name equal, starting with, holding the word), at
    most 50."""
    now = int(time.time())
    write_list(sc.temp, [b"/a/src", b"/b/src", b"/c/srcfoo", b"/d/mysrc", b"/e/other", b"/f/Src-old"] +
               [f"/many/proj{i:03}".encode() for i in range(200)])
    sc.write(VISITS, f"dirpick visits 1\n5\t{now}\t/d/mysrc\n1\t{now}\t/gone/src2\n".encode())
    cases = [
        ("src", ["mysrc", "src2", "src", "srcfoo", "Src-old"]),
        ("", ["mysrc", "src2"]),
        ("nothing-like-it", []),
    ]
    for word, expected in cases:
        status, out, err = run([JDTOOL, "--complete", word], sc.env())
        got = out.decode().splitlines()
        check(status == 0 and err == b"" and got == expected, f"complete {word!r}: status {status}, got {got}, {err!r}")
    out = run([JDTOOL, "--complete", "proj"], sc.env())[1].decode().splitlines()
    check(len(out) == 50 and len(set(out)) == 50 and all(x.startswith("proj") for x in out),
          f"complete proj: {len(out)} lines, {out[:5]}")


def classic(jdtool, env, words, fd3=True, seconds=60):
    """Runs jdtool --classic WORDS with descriptor 3 a pipe (or closed); gives (status,
    what came on fd 3, stdout, stderr)."""
    r, w = os.pipe()
    p = subprocess.Popen([jdtool, "--classic", *words], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, pass_fds=(3,) if fd3 else (),
                         preexec_fn=(lambda: os.dup2(w, 3)) if fd3 else None)
    os.close(w)
    out, err = p.communicate(timeout=seconds)
    with os.fdopen(r, "rb") as f:
        got = f.read()
    return p.returncode, got, out, err


def test_classic(sc):
    """The path picked on fd 3 (else stdout) exactly, a hostile name too; no match, no list:
    status 1; the call's directory never left behind."""
    hostile = os.path.join(sc.root, "a \"quoted\" %PATH% 100%% $(true) `x` 'q' \\ \r uniqzz")
    os.mkdir(hostile)
    plain = os.path.join(sc.root, "plainzz")
    os.mkdir(plain)
    write_list(sc.temp, [hostile.encode(), plain.encode()])
    cases = [
        # words, fd 3 open, status, on fd 3, on stdout, stderr holds
        (["uniqzz"], True, 0, hostile.encode() + b"\n", b"", b""),
        (["plainzz"], False, 0, b"", plain.encode() + b"\n", b""),
        (["nomatchzz"], True, 1, b"", b"", b""),
    ]
    for words, fd3, status, on3, out, err_holds in cases:
        got = classic(JDTOOL, sc.env(), words, fd3)
        check(got[:3] == (status, on3, out) and err_holds in got[3],
              f"classic {words} (fd 3 {'open' if fd3 else 'closed'}): got {got}")
        check(sc.names() == [LIST], f"classic {words}: TEMP holds {sc.names()}")
    os.remove(sc.list)
    got = classic(JDTOOL, sc.env(), ["plainzz"])
    check(got[0] == 1 and b"there is no active list" in got[3] and sc.names() == [], f"classic without a list: {got}")


def test_classic_scripts(sc):
    """What a picker leaves is read as cmd would read its cd line; a NUL, a path past the
    limit, a link or a script of another form is refused; the picker's own failure passes."""
    write_list(sc.temp, [b"/x"])
    long_path = b"/" + b"d" * os.pathconf("/", "PC_PATH_MAX")
    cases = [
        # what the picker writes in its TEMP (printf text), its status, jdtool's status, fd 3, stderr holds
        (script_for(b'/a "q" 50% %%'), 0, 0, b'/a "q" 50% %%\n', b""),
        (script_for(b"rel/dir"), 0, 0, b"./rel/dir\n", b""),
        (b'@echo off\r\ncd "/a\0b"\r\n', 0, 1, b"", b"NUL byte"),
        (script_for(long_path), 0, 1, b"", b"longer than the system path limit"),
        (b"@echo off\r\necho hello\r\n", 0, 1, b"", b"not one of the picker's"),
        (None, 0, 1, b"", b""),  # no script: no jump
        (script_for(b"/x"), 3, 3, b"", b""),  # the picker failed: its status, no jump
    ]
    data = os.path.join(sc.root, "script")
    script = SCRIPT.replace("$", "\\$")
    for content, picker_status, status, on3, err_holds in cases:
        write = f'cat "{data}" > "$TEMP/{script}"\n' if content is not None else ""
        jdtool = tool_beside(sc, dirpick=f"{write}exit {picker_status}\n")
        if content is not None:
            with open(data, "wb") as f:
                f.write(content)
        got = classic(jdtool, sc.env(), ["x"])
        check(got[0] == status and got[1] == on3 and err_holds in got[3],
              f"classic, script {(content or b'')[:60]!r}: got {got[0]}, {got[1][:80]!r}, {got[3][-200:]!r}")
        check(sc.names() == [LIST], f"classic, script {(content or b'')[:60]!r}: TEMP holds {sc.names()}")
    # A link at the script's name is never followed.
    jdtool = tool_beside(sc, dirpick=f'ln -s "{data}" "$TEMP/{script}"\n')
    got = classic(jdtool, sc.env(), ["x"])
    check(got[0] == 1 and got[1] == b"" and b"not a file of your own" in got[3], f"classic, a link as script: {got}")
    check(sc.names() == [LIST], f"classic, a link as script: TEMP holds {sc.names()}")


def test_classic_signals(sc):
    """In the menu: Enter picks; SIGINT and SIGQUIT of the picker give 130 and 131; SIGTERM
    sent to jdtool alone reaches the picker; the call's directory is gone every time."""
    for name in ("alphazz", "alphazzb"):
        os.mkdir(os.path.join(sc.root, name))
    write_list(sc.temp, [os.path.join(sc.root, n).encode() for n in ("alphazz", "alphazzb")])
    cases = [
        # what is done once the menu is up, status, fd 3
        ("enter", 0, os.path.join(sc.root, "alphazz").encode() + b"\n"),
        ("picker SIGINT", 130, b""),
        ("picker SIGQUIT", 131, b""),
        ("jdtool SIGTERM", 143, b""),
    ]
    for action, status, on3 in cases:
        master, slave = pty.openpty()
        r, w = os.pipe()
        p = subprocess.Popen([JDTOOL, "--classic", "alphazz"], env=sc.env(TERM="xterm"), stdin=slave, stdout=slave,
                             stderr=slave, pass_fds=(3,), preexec_fn=lambda: os.dup2(w, 3), start_new_session=True)
        os.close(slave)
        os.close(w)
        shown = b""

        def menu_up():
            nonlocal shown
            while select.select([master], [], [], 0.05)[0]:
                shown += os.read(master, 4096)
            return b"alphazzb" in shown
        check(wait_for(menu_up), f"{action}: the menu never came: {shown[-200:]!r}")
        with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
            children = f.read().split()
        check(len(children) == 1 and any(n.startswith("jd.") for n in sc.names()),
              f"{action}: picker {children}, TEMP {sc.names()}")
        if action == "enter":
            os.write(master, b"\r")
        elif action.startswith("picker"):
            os.kill(int(children[0]), signal.SIGINT if action.endswith("INT") else signal.SIGQUIT)
        else:
            os.kill(p.pid, signal.SIGTERM)
        got_status = p.wait(timeout=60)
        with os.fdopen(r, "rb") as f:
            got = f.read()
        os.close(master)
        check(got_status == status and got == on3, f"{action}: status {got_status}, fd 3 {got!r}")
        check(sc.names() == [LIST], f"{action}: TEMP holds {sc.names()}")


class JdtoolTest(Suite):
    programs = (JDTOOL,)
    seeded = True
    cases = (test_options, test_state_directory, test_many_writers, test_killed_writers, test_scan, test_failed_scan,
             test_refresh, test_status, test_complete, test_classic, test_classic_scripts, test_classic_signals)

    @property
    def user(self):
        user = User("jdt")
        self.addCleanup(user.close)
        return user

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
