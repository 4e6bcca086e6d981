#!/usr/bin/env python3
"""Bad input, end to end: the built dirpick, listload and liststore against hostile active
lists, hostile TEMP values and files planted in TEMP, and odd terminals.

Every run must end with exit status 0 (never by a signal) within a generous deadline, leave
exactly the file effects the case names, print nothing on stdout, and leave every file
outside TEMP as it was. stderr stays empty too, except where the case says the built-in
interpreter cannot carry out a command (a missing or read-only TEMP): it then reports, as
the Windows command prompt does, one line per failed command naming the file.

Cases that need a private mount namespace (TEMP unset or empty, which put the files at the
root directory, and a read-only TEMP) or another user (an unreadable list) are skipped with
a reason when the machine does not allow it. The terminal cases run in tmux panes.
"""

import hashlib
import os
import resource
import random
import shutil
import stat
import sys
import tempfile
import time

from e2e_support import (BIN_DIR, LIST, LOAD, NOBODY, OLD_SCRIPT, PICKER, PROBE, SCRIPT, STORE, Scratch,
                         SCRIPT_FAILED, Suite, Tmux, check, check_quiet_run, exit_status, fail, main,
                         as_nobody, namespace_prefix, read_bytes, run, script_for, skip, tty_modes, wait_for)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def snapshot(root, skip_dir=None):
    """Every entry below root (symbolic links not followed): kind and content digest."""
    result = {}
    for directory, dirs, files in os.walk(root):
        if skip_dir is not None and os.path.realpath(directory) == os.path.realpath(skip_dir):
            dirs[:] = []
            continue
        for name in dirs + files:
            path = os.path.join(directory, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entry = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                entry = ("file", digest(path) if os.access(path, os.R_OK) else st.st_size, st.st_mode)
            else:
                entry = (stat.S_IFMT(st.st_mode), st.st_mode)
            result[os.path.relpath(path, root)] = entry
    return result


class BadScratch(Scratch):
    """A private directory: TEMP inside it, a user's file outside TEMP, and a working dir."""

    def __init__(self, temp_name="temp"):
        super().__init__("dirpick-bad-", temp_name)
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home)
        self.victim = os.path.join(self.home, "victim")
        with open(self.victim, "wb") as f:
            f.write(b"the user's own file\r\n")

    def outside(self):
        return snapshot(self.root, skip_dir=self.temp)


# ---- hostile active lists -------------------------------------------------------------

def huge_line_list():
    line = b"/" + b"a" * (100 * 1024 * 1024) + b"/needle"
    return line + b"\r\n/b/other\r\n", line


def many_lines_list():
    return b"/x/short\n" * 10_000_000 + b"/y/needle\n", b"/y/needle"


def binary_list():
    noise = random.Random(8).randbytes(1 << 20).replace(b"\n", b"\x00")
    return noise + b"\n/z/needle\r\n" + noise, b"/z/needle"


# name, builder of (list bytes, the one matching line or None for no match)
LIST_CASES = [
    ("binary bytes", binary_list),
    ("NUL bytes in lines", lambda: (b"/\0/x\0y/needle\0\r\n/q/ne\0edle\n", b"/\0/x\0y/needle\0")),
    ("only CR bytes", lambda: (b"\r" * 4096, None)),
    ("lone CRs inside one line", lambda: (b"/a/needle\r/b/other\r", None)),
    ("lone CR keeps the line whole", lambda: (b"/b/other\r/c/needle\r\n", b"/b/other\r/c/needle")),
    ("invalid UTF-8", lambda: (b"/a/nee\xffdle\r\n/b/\xc0needle\xfe\x80\n", b"/b/\xc0needle\xfe\x80")),
    ("a 100 MB line", huge_line_list),
    ("10 million lines", many_lines_list),
    ("percent signs in the path", lambda: (b"/x/100%/%temp%needle\n", b"/x/100%/%temp%needle")),
]


def test_hostile_lists():
    for case, build in LIST_CASES:
        print(f"-- list: {case}", flush=True)
        sc = BadScratch()
        try:
            content, match = build()
            sc.write(LIST, content)
            sc.write(SCRIPT, OLD_SCRIPT)
            list_digest = digest(sc.list)
            outside = sc.outside()
            check_quiet_run(f"{case}: dirpick", run([PICKER, "needle"], sc.env()))
            got = sc.read(SCRIPT)
            if match is None:
                check(got is None, f"{case}: no match must delete the old jump script, found {got!r:.80}")
            else:
                check(got == script_for(match), f"{case}: jump script {got!r:.120}")
            for tool in (LOAD, STORE):
                check_quiet_run(f"{case}: {os.path.basename(tool)}", run([tool], sc.env()))
            check(os.path.isfile(sc.list) and digest(sc.list) == list_digest,
                  f"{case}: the list tools changed the active list")
            names = sorted(os.listdir(sc.temp))
            expected = sorted([LIST] + ([SCRIPT] if match is not None else []))
            check(names == expected, f"{case}: TEMP holds {names}, expected {expected}")
            check(sc.outside() == outside, f"{case}: a file outside TEMP changed")
        finally:
            sc.close()


# More matching text than memory allows: 30 matching lines of 8 MB under an address-space
# limit of 128 MB. The picker cannot hold them, and must still end as every way out does:
# status 0, nothing printed, no jump script written, the old one left alone.
MEMORY_LIMIT = 128 << 20


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def test_out_of_memory():
    print("-- more matching text than memory allows", flush=True)
    sc = BadScratch()
    try:
        sc.write(LIST, b"")
        status, _, err = run([PICKER, "needle"], sc.env(), preexec=limit_memory)
        if status != 0:
            return skip("out of memory", f"the picker does not start under a {MEMORY_LIMIT >> 20} MB "
                        f"address-space limit (a sanitizer build?): {err[:80]!r}")
        line = b"/x/" + b"n" * (8 << 20) + b"/needle\n"
        with open(sc.list, "wb") as f:
            for _ in range(30):
                f.write(line)
        sc.write(SCRIPT, OLD_SCRIPT)
        check_quiet_run("out of memory: dirpick", run([PICKER, "needle"], sc.env(), preexec=limit_memory))
        check(sc.read(SCRIPT) == OLD_SCRIPT, "out of memory: the old jump script changed")
    finally:
        sc.close()


def make_directory(sc):
    os.mkdir(sc.list)


def make_fifo(sc):
    os.mkfifo(sc.list)


def make_unreadable(sc):
    sc.write(LIST, b"/a/needle\r\n")
    os.chown(sc.temp, NOBODY, NOBODY)
    for name in (LIST, SCRIPT):
        os.chown(os.path.join(sc.temp, name), NOBODY, NOBODY)
    os.chmod(sc.list, 0)


# name, how the active list is made, run as the unprivileged user. On POSIX the drive list's
# name is the active list's own, and the list tools leave an active list as it is, also one
# they cannot open: it is there, so it is no missing drive list.
SPECIAL_LIST_CASES = [
    ("a directory", make_directory, False),
    ("a FIFO with no writer", make_fifo, False),
    ("unreadable (mode 000)", make_unreadable, True),
]


def test_special_lists():
    for case, make, unprivileged in SPECIAL_LIST_CASES:
        print(f"-- list: {case}", flush=True)
        prefix = ()
        if unprivileged:
            prefix = as_nobody()
            if prefix is None:
                skip(case, "root ignores permission bits and no setpriv can drop to another user")
                continue
        sc = BadScratch()
        try:
            sc.write(SCRIPT, OLD_SCRIPT)
            make(sc)
            kind = stat.S_IFMT(os.lstat(sc.list).st_mode)
            outside = sc.outside()
            check_quiet_run(f"{case}: dirpick", run([PICKER, "needle"], sc.env(), prefix=prefix))
            check(sc.read(SCRIPT) is None, f"{case}: a list that does not open is no match: old script deleted")
            check_quiet_run(f"{case}: liststore", run([STORE], sc.env(), prefix=prefix))
            check(stat.S_IFMT(os.lstat(sc.list).st_mode) == kind, f"{case}: liststore changed the active list")
            check_quiet_run(f"{case}: listload", run([LOAD], sc.env(), prefix=prefix))
            present = os.path.lexists(sc.list)
            check(present, f"{case}: listload removed the active list")
            if present:
                check(stat.S_IFMT(os.lstat(sc.list).st_mode) == kind, f"{case}: listload changed the active list")
            names = sorted(n for n in os.listdir(sc.temp) if n != LIST)
            check(names == [], f"{case}: TEMP holds {names} besides the list")
            check(sc.outside() == outside, f"{case}: a file outside TEMP changed")
        finally:
            sc.close()


# ---- hostile TEMP values --------------------------------------------------------------

TEMP_NAMES = [
    "with blanks in it",
    "amp&ersand",
    "semi;colon",
    "dol$lar $HOME",
    "quo\"te",
    "per%cent",
    "exp%temp%anded",
    "car^et (paren)",
]


def test_temp_names():
    for name in TEMP_NAMES:
        print(f"-- TEMP named {name!r}", flush=True)
        check_temp_directory(name, name, absolute=True)
    print("-- TEMP relative to the current directory", flush=True)
    check_temp_directory("relative", os.path.join("rel", "temp dir"), absolute=False)


def check_temp_directory(case, temp_name, absolute):
    sc = BadScratch(temp_name)
    try:
        temp_value = sc.temp if absolute else temp_name
        env = sc.env(TEMP=temp_value)
        sc.write(LIST, b"/p/needle\r\n/p/haystack\r\n")
        list_digest = digest(sc.list)
        outside = sc.outside()
        check_quiet_run(f"TEMP {case}: dirpick, one match", run([PICKER, "needle"], env, cwd=sc.root))
        check(sc.read(SCRIPT) == script_for(b"/p/needle"), f"TEMP {case}: jump script {sc.read(SCRIPT)!r}")
        check_quiet_run(f"TEMP {case}: dirpick, no match", run([PICKER, "nothing"], env, cwd=sc.root))
        check(sc.read(SCRIPT) is None, f"TEMP {case}: no match leaves the jump script")
        for tool in (LOAD, STORE):
            check_quiet_run(f"TEMP {case}: {os.path.basename(tool)}", run([tool], env, cwd=sc.root))
        check(digest(sc.list) == list_digest, f"TEMP {case}: the active list changed")
        check(sorted(os.listdir(sc.temp)) == [LIST], f"TEMP {case}: TEMP holds {sorted(os.listdir(sc.temp))}")
        check(sc.outside() == outside, f"TEMP {case}: a file outside TEMP changed or appeared")
    finally:
        sc.close()


def test_missing_temp():
    print("-- TEMP names a missing directory", flush=True)
    sc = BadScratch()
    try:
        missing = os.path.join(sc.root, "missing")
        env = sc.env(TEMP=missing)
        before = snapshot(sc.root)
        check_quiet_run("missing TEMP: dirpick, one match", run([PICKER, "needle"], env, cwd=sc.root))
        check_quiet_run("missing TEMP: dirpick, no match", run([PICKER, "x"], env, cwd=sc.root))
        for tool in (LOAD, STORE):
            check_quiet_run(f"missing TEMP: {os.path.basename(tool)}", run([tool], env, cwd=sc.root),
                      report_names=(PROBE,))
        check(snapshot(sc.root) == before, "missing TEMP: a file was made or changed")
    finally:
        sc.close()


READ_ONLY = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"'


def test_read_only_temp():
    print("-- TEMP is read-only", flush=True)
    ns = namespace_prefix()
    if ns is None:
        return skip("read-only TEMP", "no private mount namespace for a read-only bind mount")
    sc = BadScratch()
    try:
        sc.write(LIST, b"/p/needle\r\n/q/other\r\n")
        sc.write(SCRIPT, OLD_SCRIPT)
        before = snapshot(sc.root)
        prefix = (*ns, "sh", "-c", READ_ONLY, "sh", sc.temp)
        env = sc.env(PATH="/usr/bin:/bin:/usr/sbin:/sbin")
        # dirpick reports the script it could neither replace nor delete; the list tools end 0.
        for case, argv, status in (("one match", [PICKER, "needle"], SCRIPT_FAILED),
                                   ("no match", [PICKER, "x"], SCRIPT_FAILED),
                                   ("listload", [LOAD], 0), ("liststore", [STORE], 0)):
            check_quiet_run(f"read-only TEMP: {case}", run(argv, env, prefix=prefix),
                            report_names=(PROBE, SCRIPT), status=status)
        check(snapshot(sc.root) == before, "read-only TEMP: a file was made or changed")
    finally:
        sc.close()


# TEMP unset or empty puts the programs' own paths at the root directory ("\Quor$5.00" is
# /Quor$5.00). These runs happen in a chroot whose root is a scratch directory, with /usr
# and the programs bound read-only into it and a /proc of its own (sanitizer builds read
# it at exit), inside a private mount namespace: the machine's real root directory is
# never touched.
CHROOT = ('set -e; r=$1; b=$2; shift 2\n'
          'mount --bind /usr "$r/usr"; mount -o remount,bind,ro "$r/usr"\n'
          'mount --bind "$b" "$r/prog"; mount -o remount,bind,ro "$r/prog"\n'
          'mount -t proc proc "$r/proc"\n'
          'exec chroot "$r" "$@"\n')


def test_temp_unset_or_empty():
    ns = namespace_prefix()
    if ns is None or shutil.which("chroot") is None:
        return skip("TEMP unset or empty", "no private mount namespace and chroot to keep the real / untouched")
    for case, temp in (("unset", None), ("empty", "")):
        print(f"-- TEMP {case}", flush=True)
        root = tempfile.mkdtemp(prefix="dirpick-root-")
        try:
            for d in ("usr", "prog", "proc"):
                os.mkdir(os.path.join(root, d))
            for link, target in (("bin", "usr/bin"), ("lib", "usr/lib"), ("lib64", "usr/lib64")):
                os.symlink(target, os.path.join(root, link))
            env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin"}
            if temp is not None:
                env["TEMP"] = temp
            prefix = (*ns, "sh", "-c", CHROOT, "sh", root, BIN_DIR)
            at_root = lambda name: os.path.join(root, name)  # noqa: E731
            with open(at_root(LIST), "wb") as f:
                f.write(b"/r/needle\r\n/r/other\r\n")
            check_quiet_run(f"TEMP {case}: dirpick, one match", run(["/prog/dirpick", "needle"], env, prefix=prefix))
            got = read_bytes(at_root(SCRIPT))
            check(got == script_for(b"/r/needle"), f"TEMP {case}: jump script at the root {got!r}")
            # The delete command names %TEMP%: unset, it stays as typed and names no file, so
            # the script at the root stays; empty, it is the root's script and goes.
            check_quiet_run(f"TEMP {case}: dirpick, no match", run(["/prog/dirpick", "x"], env, prefix=prefix))
            got = read_bytes(at_root(SCRIPT))
            kept = script_for(b"/r/needle") if temp is None else None
            check(got == kept, f"TEMP {case}: after no match /{SCRIPT} holds {got!r}")
            before = snapshot(root)
            for tool in ("listload", "liststore"):
                # Unset, %temp% stays as typed and names no directory: the probe's file
                # cannot be made and the interpreter says so.
                check_quiet_run(f"TEMP {case}: {tool}", run([f"/prog/{tool}"], env, prefix=prefix),
                          report_names=(PROBE,) if temp is None else ())
            check(snapshot(root) == before, f"TEMP {case}: the list tools changed the root directory")
        finally:
            for d in ("usr", "prog", "proc"):
                if os.path.ismount(os.path.join(root, d)):
                    fail(f"TEMP {case}: {d} still mounted; scratch root {root} left in place")
                    return
            shutil.rmtree(root, ignore_errors=True)


# ---- symbolic links planted in TEMP ---------------------------------------------------

def plant(sc, name, target):
    os.symlink(target, os.path.join(sc.temp, name))


# name, planted name, link to the victim (True) or to a missing file outside TEMP (False),
# programs run, what remains at the planted name: "link" (as planted), None (nothing), and
# the programs' status (dirpick reports the script it refused to write through the link)
LINK_CASES = [
    ("jump script -> user's file, one match", SCRIPT, True, [[PICKER, "needle"]], "link", SCRIPT_FAILED),
    ("jump script -> missing file, one match", SCRIPT, False, [[PICKER, "needle"]], "link", SCRIPT_FAILED),
    ("jump script -> user's file, no match", SCRIPT, True, [[PICKER, "x"]], None, 0),
    ("probe file -> user's file", PROBE, True, [[LOAD], [STORE]], None, 0),
    ("probe file -> missing file", PROBE, False, [[LOAD], [STORE]], None, 0),
    ("active list -> user's list", LIST, True, [[LOAD], [STORE]], "link", 0),
]


def test_planted_links():
    for case, name, to_victim, runs, remains, status in LINK_CASES:
        print(f"-- link: {case}", flush=True)
        sc = BadScratch()
        try:
            if name != LIST:
                sc.write(LIST, b"/p/needle\r\n")
            else:
                with open(sc.victim, "wb") as f:
                    f.write(b"/p/needle\r\n")
            absent = os.path.join(sc.home, "absent")
            target = sc.victim if to_victim else absent
            plant(sc, name, target)
            outside = sc.outside()
            for argv in runs:
                check_quiet_run(f"{case}: {os.path.basename(argv[0])}", run(argv, sc.env()), status=status)
            check(sc.outside() == outside, f"{case}: a file outside TEMP was written or made")
            path = os.path.join(sc.temp, name)
            if remains == "link":
                check(os.path.islink(path) and os.readlink(path) == target,
                      f"{case}: the link at {name} is no longer the planted link")
            else:
                check(not os.path.lexists(path), f"{case}: {name} remains")
            extra = sorted(n for n in os.listdir(sc.temp) if n not in (LIST, name))
            check(extra == [], f"{case}: TEMP holds {extra}")
        finally:
            sc.close()


# ---- terminals ------------------------------------------------------------------------

PROJECTS = ["p%02d" % i for i in range(22)]


def resize_mid_menu(session):
    session.resize(40, 5)
    time.sleep(0.3)
    session.resize(120, 40)
    time.sleep(0.3)


# name, width, height, redirection after the command, action once the menu shows, keys,
# chosen slot (None: no script written). The key handling does not depend on the screen,
# so two Downs and Enter always choose the third match.
TERMINAL_CASES = [
    ("40 columns wide", 40, 25, "", None, ["Down", "Down", "Enter"], 2),
    ("5 rows high", 80, 5, "", None, ["Down", "Down", "Enter"], 2),
    ("resized during the menu", 80, 25, "", resize_mid_menu, ["Down", "Down", "Enter"], 2),
    ("output redirected to a file", 80, 25, " > menu.out", None, ["Down", "Enter"], 1),
    ("input from /dev/null", 80, 25, " < /dev/null", None, [], None),
]


def test_terminals():
    if shutil.which("tmux") is None:
        return skip("terminal cases", "tmux is not installed")
    sc = BadScratch()
    server = Tmux(sc.root)
    try:
        matches = [os.path.join(sc.root, "work", p, "src").encode() for p in PROJECTS]
        sc.write(LIST, b"".join(m + b"\r\n" for m in matches))
        for case, width, height, redirect, action, keys, chosen in TERMINAL_CASES:
            print(f"-- terminal: {case}", flush=True)
            sc.write(SCRIPT, OLD_SCRIPT)
            line = f"cd '{sc.root}' && TEMP='{sc.temp}' '{PICKER}' src{redirect}"
            session, out = server.recorded(line, width, height)
            # Keys go in only once the listing is out, so they reach the menu, not the shell.
            if redirect == "":
                check(wait_for(lambda: "/src" in session.capture("-J")), f"{case}: the menu shows")
            elif keys:
                listing = os.path.join(sc.root, "menu.out")
                check(wait_for(lambda: b"/src" in (read_bytes(listing) or b"")), f"{case}: the menu lists")
            if action is not None:
                action(session)
            if keys:
                session.keys(*keys)
            check(wait_for(lambda: exit_status(out)), f"{case}: dirpick ends")
            check(exit_status(out) == "0", f"{case}: exit status {exit_status(out)}")
            before, after = tty_modes(out)
            check(before and before == after, f"{case}: tty modes {before} before, {after} after")
            expected = OLD_SCRIPT if chosen is None else script_for(matches[chosen])
            check(sc.read(SCRIPT) == expected, f"{case}: jump script {sc.read(SCRIPT)!r}")
            session.close()
        print("-- terminal: control bytes in the list lines", flush=True)
        check_control_bytes(sc, server)
    finally:
        server.close()
        sc.close()


def check_control_bytes(sc, server):
    """Escape sequences in list lines are shown as glyphs and never reach the terminal."""
    hostile = [b"/h/src\x1b]2;hijacked\x07", b"/h/src\x1b[2J\x1b[H\x1bc", b"/h/src\x9b31m"]
    sc.write(LIST, b"".join(h + b"\r\n" for h in hostile))
    sc.write(SCRIPT, OLD_SCRIPT)
    session, out = server.recorded(f"printf 'SENTINEL\\n'; TEMP='{sc.temp}' '{PICKER}' src", 80, 25)
    title = session.display("#{pane_title}")
    check(wait_for(lambda: "/h/src" in session.capture("-J")), "control bytes: the menu shows")
    check("SENTINEL" in session.capture("-J"), "control bytes: a list line cleared the screen")
    check(session.display("#{pane_title}") == title,
          "control bytes: a list line set the window title")
    session.keys("Down", "Enter")
    check(wait_for(lambda: exit_status(out)) == "0", "control bytes: exit status 0")
    check(sc.read(SCRIPT) == script_for(hostile[1]), f"control bytes: jump script {sc.read(SCRIPT)!r}")
    session.close()


def test_no_terminal_at_all():
    print("-- menu with neither input nor output a terminal", flush=True)
    sc = BadScratch()
    try:
        sc.write(LIST, b"".join(b"/n/%02d/src\r\n" % i for i in range(25)))
        sc.write(SCRIPT, OLD_SCRIPT)
        status, out, err = run([PICKER, "src"], sc.env())
        check(status == 0, f"no terminal: exit status {status}")
        check(err == b"", f"no terminal: stderr {err[:100]!r}")
        check(b"/n/00/src" in out and b"\x1b" not in out, f"no terminal: output {out[:120]!r}")
        check(sc.read(SCRIPT) == OLD_SCRIPT, "no terminal: the menu ends as Escape, the old script stays")
    finally:
        sc.close()


class BadInputTest(Suite):
    programs = (PICKER, LOAD, STORE)
    cases = (test_hostile_lists, test_special_lists, test_temp_names, test_missing_temp,
             test_read_only_temp, test_temp_unset_or_empty, test_planted_links, test_terminals,
             test_no_terminal_at_all, test_out_of_memory)


if __name__ == "__main__":
    sys.exit(main())
