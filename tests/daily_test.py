#!/usr/bin/env python3
"""dirpick's daily run (DIRPICK_DAILY=1 or print) end to end: the path handed on descriptor 3
or stdout, the messages and statuses, the record of visits searched beside the list, gone
directories left out and dropped from the record, the background refresh of an old list, the
numbered prompt of a terminal without cursor control, and a list cut short while it is read."""

import os
import shutil
import subprocess
import sys
import threading
import time

from e2e_support import (DEADLINE, LIST, PICKER, SCRIPT, VISITS, Scratch, Suite, Tmux, check, exit_status,
                         main, read_bytes, read_text, wait_for)

DAY = 24 * 3600


def run_daily(words, env, descriptor3=True, stdin=b"", action="1", program=PICKER):
    """Runs dirpick WORDS with DIRPICK_DAILY=action in a session of its own (so no terminal
    of the test's can be reached), descriptor 3 a pipe when descriptor3 is set. Gives
    (status, what descriptor 3 received or None, stdout, stderr); status None for a hang."""
    env = {**env, "DIRPICK_DAILY": action}
    r, w = os.pipe() if descriptor3 else (None, None)

    def child():
        if descriptor3:
            os.dup2(w, 3)

    p = subprocess.Popen([program, *words], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True, preexec_fn=child,
                         pass_fds=(3,) if descriptor3 else ())
    if descriptor3:
        os.close(w)
    try:
        out, err = p.communicate(stdin, timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None, None, b"", b""
    passed = None
    if descriptor3:
        with os.fdopen(r, "rb") as f:
            passed = f.read()
    return p.returncode, passed, out, err


def record_text(entries):
    """A record of visits holding entries (path, count, seconds ago)."""
    now = int(time.time())
    return b"dirpick visits 1\n" + b"".join(f"{c}\t{now - ago}\t{p}\n".encode() for p, c, ago in entries)


def recorded_paths(sc):
    data = sc.read(VISITS) or b""
    return [line.split(b"\t", 2)[2].decode() for line in data.split(b"\n")[1:] if line.count(b"\t") >= 2]


class Home(Scratch):
    """A scratch TEMP (mode 700) and directories under root/d, named by relative paths."""

    def __init__(self):
        super().__init__("dirpick-daily-")
        os.chmod(self.temp, 0o700)

    def dirs(self, *names):
        paths = [os.path.join(self.root, "d", n) for n in names]
        for p in paths:
            os.makedirs(p, exist_ok=True)
        return paths

    def list_of(self, paths, ending=b"\n"):
        self.write(LIST, b"".join(p.encode() + ending for p in paths))


def test_calls(home):
    """One match, no match, print, no words, the record, and what is said of a missing list or
    a refused directory, each with its status."""
    api_a, api_b, unique, fresh, ctl = home.dirs("a/api", "b/api", "c/unique-name", "new/brand-new", "e/x")
    home.list_of([api_a, api_b, unique, ctl], ending=b"\r\n")
    home.write(VISITS, record_text([(api_b, 3, 60), (fresh, 1, 60)]))
    env = home.env()
    cases = [
        # name, words, action, descriptor 3, status, descriptor 3 gets, stdout, stderr holds
        ("one match", ["unique"], "1", True, 0, unique, "", ""),
        ("one match of two words", ["c", "unique"], "1", True, 0, unique, "", ""),
        ("one match, no descriptor 3", ["unique"], "1", False, 0, None, unique, ""),
        ("a recorded directory not in the list", ["brand"], "1", True, 0, fresh, "", ""),
        ("print: the recorded one first", ["api"], "print", False, 0, None, api_b, ""),
        ("print, descriptor 3 open", ["api"], "print", True, 0, "", api_b, ""),
        ("print, no words: the most frecent", [], "print", False, 0, None, api_b, ""),
        ("no match", ["nosuch", "name"], "1", True, 1, "", "", "jd: no match for nosuch name\n"),
        ("no match, a control byte", ["no\x1b[2Jsuch"], "1", True, 1, "", "", "jd: no match for no?[2Jsuch\n"),
        ("no match, bidi override", ["no\u202esuch"], "print", False, 1, None, "", "jd: no match for no?such\n"),
        ("an unknown action", ["api"], "menus", True, 2, "", "", "DIRPICK_DAILY=menus is not known"),
        ("menu, no terminal, no match", ["nosuch"], "menu", True, 1, "", "", "jd: no match for nosuch\n"),
    ]
    for name, words, action, fd3, status, passed, out, err in cases:
        got = run_daily(words, env, descriptor3=fd3, action=action)
        want_passed = None if passed is None else (passed + "\n" if passed else "").encode()
        want_out = (out + "\n").encode() if out else b""
        check(got[0] == status, f"{name}: status {got[0]}, expected {status}; stderr {got[3]!r}")
        check(got[1] == want_passed, f"{name}: descriptor 3 got {got[1]!r}, expected {want_passed!r}")
        check(got[2] == want_out, f"{name}: stdout {got[2]!r}, expected {want_out!r}")
        check(got[3] == err.encode() if err.endswith("\n") or not err else err.encode() in got[3],
              f"{name}: stderr {got[3]!r}, expected {err!r}")
    check(home.read(SCRIPT) is None, "the daily run wrote a jump script")
    status = subprocess.run([PICKER, "unique"], env={**env, "DIRPICK_DAILY": ""}).returncode
    check(status == 0 and home.read(SCRIPT) is not None, "DIRPICK_DAILY empty: no classic run (no jump script)")


def test_list_and_directory_refused(home):
    """No list, an empty list, a list that is a FIFO, a TEMP others may write: one line
    "jd: ..." and status 1; TEMP unset: the list in the home's state directory."""
    unique, = home.dirs("unique")
    cases = [("no list", None, "there is no list of directories", "jd --scan"),
             ("an empty list", b"", "is empty", "jd --scan"),
             ("a list of blank lines", b"\xef\xbb\xbf\r\n\n", "is empty", "jd --scan"),
             ("a FIFO at the list's name", "fifo", "cannot be read", "")]
    for name, content, holds, offer in cases:
        if os.path.lexists(home.list):
            os.unlink(home.list)
        if content == "fifo":
            os.mkfifo(home.list)
        elif content is not None:
            home.write(LIST, content)
        status, passed, out, err = run_daily(["unique"], home.env())
        check(status == 1 and passed == b"" and out == b"", f"{name}: status {status}, got {passed!r} {out!r}")
        check(err.startswith(b"jd: ") and err.count(b"\n") == 1 and holds.encode() in err and offer.encode() in err,
              f"{name}: stderr {err!r}")
    os.unlink(home.list)
    home.list_of([unique])
    os.chmod(home.temp, 0o1777)
    status, passed, out, err = run_daily(["unique"], home.env())
    check(status == 1 and passed == b"" and err.startswith(b"jd: ") and b"written by others" in err,
          f"TEMP others may write: status {status}, stderr {err!r}")
    os.chmod(home.temp, 0o700)
    user_home = os.path.join(home.root, "home")
    os.mkdir(user_home, 0o700)
    state = os.path.join(user_home, ".local", "state", "dirpick")
    os.makedirs(state, 0o700)
    shutil.copy(home.list, os.path.join(state, LIST))
    status, passed, _, err = run_daily(["unique"], {"PATH": home.path, "HOME": user_home})
    check(status == 0 and passed == unique.encode() + b"\n", f"TEMP unset: status {status}, got {passed!r}, {err!r}")


def test_gone_directories(home):
    """A gone directory is not offered: its twin is jumped to at once, and the record forgets
    it; with every match gone, no match."""
    gone, twin, other = home.dirs("x/api", "y/api", "other")
    home.list_of([gone, twin, other])
    home.write(VISITS, record_text([(gone, 50, 10), (other, 2, 10)]))
    os.rmdir(gone)
    status, passed, out, err = run_daily(["api"], home.env())
    check(status == 0 and passed == twin.encode() + b"\n" and err == b"",
          f"a gone twin: status {status}, got {passed!r}, stderr {err!r}")
    check(recorded_paths(home) == [other], f"a gone twin: the record holds {recorded_paths(home)}")
    os.rmdir(twin)
    status, passed, _, err = run_daily(["api"], home.env())
    check(status == 1 and err == b"jd: no match for api (2 matches left out: their directories are gone or out of reach)\n",
          f"all gone: status {status}, stderr {err!r}")
    os.rmdir(other)
    status, _, _, err = run_daily([], home.env())
    check(status == 1 and b"no directory is recorded" in err, f"no words, all gone: {status}, {err!r}")
    check(recorded_paths(home) == [], f"no words, all gone: the record holds {recorded_paths(home)}")


def fake_jdtool(directory):
    """A jdtool that notes its arguments, its session and its standard streams, then lingers;
    gives the path of its notes."""
    os.makedirs(directory, exist_ok=True)
    notes = os.path.join(directory, "refresh-notes")
    path = os.path.join(directory, "jdtool")
    with open(path, "w") as f:
        f.write(f"#!{sys.executable}\n"
                "import os, sys, time\n"
                "def link(fd):\n"
                "    try:\n"
                "        return os.readlink(f'/proc/self/fd/{fd}')\n"
                "    except OSError:\n"
                "        return ''\n"
                "fds = ''.join(f'fd{fd} {link(fd)}\\n' for fd in range(4))\n"
                f"notes = {notes!r}\n"
                "with open(notes + '.tmp', 'w') as f:\n"
                "    f.write(f'args {\" \".join(sys.argv[1:])}\\npid {os.getpid()}\\nsession {os.getsid(0)}\\n' + fds)\n"
                "os.rename(notes + '.tmp', notes)\n"
                "time.sleep(3)\n"
                "with open(notes, 'a') as f:\n"
                "    f.write('done\\n')\n")
    os.chmod(path, 0o755)
    return notes


def test_refresh(home):
    """An old list starts "jdtool --refresh" detached after a jump (jdtool beside dirpick, else on
    PATH): its own session, null standard streams, no descriptor 3, the call back before it
    ends. A fresh list, DIRPICK_REFRESH_HOURS=0, no match and print start nothing."""
    unique, = home.dirs("unique")
    home.list_of([unique])
    beside = os.path.join(home.root, "beside")
    os.mkdir(beside)
    picker = os.path.join(beside, "dirpick")
    shutil.copy(PICKER, picker)
    alone = os.path.join(home.root, "alone")
    os.mkdir(alone)
    shutil.copy(PICKER, os.path.join(alone, "dirpick"))
    on_path = os.path.join(home.root, "on-path")
    cases = [
        # name, dirpick, notes of the jdtool expected to run (None: none may), words, action, age, hours
        ("old list, jdtool beside", picker, fake_jdtool(beside), ["unique"], "1", 2 * DAY, None),
        ("old list, jdtool on PATH", os.path.join(alone, "dirpick"), fake_jdtool(on_path), ["unique"], "1", 2 * DAY,
         None),
        ("older than DIRPICK_REFRESH_HOURS", picker, os.path.join(beside, "refresh-notes"), ["unique"], "1", 7200, "1"),
        ("fresh list", picker, None, ["unique"], "1", 60, None),
        ("DIRPICK_REFRESH_HOURS=0", picker, None, ["unique"], "1", 30 * DAY, "0"),
        ("no match", picker, None, ["nosuch"], "1", 2 * DAY, None),
        ("print", picker, None, ["unique"], "print", 2 * DAY, None),
    ]
    all_notes = [os.path.join(d, "refresh-notes") for d in (beside, on_path)]
    for name, program, notes, words, action, age, hours in cases:
        for n in all_notes:
            if os.path.exists(n):
                os.unlink(n)
        os.utime(home.list, (time.time() - age, time.time() - age))
        env = home.env(PATH=f"{on_path}:{home.path}")
        if hours is not None:
            env["DIRPICK_REFRESH_HOURS"] = hours
        status, passed, out, err = run_daily(words, env, action=action, program=program)
        if notes is None:
            time.sleep(0.5)  # room for a refresh that should not have been started to show
            started = [n for n in all_notes if os.path.exists(n)]
            check(not started, f"{name}: a refresh was started ({started})")
            continue
        check(status == 0, f"{name}: status {status}, stderr {err!r}")
        text = wait_for(lambda: read_text(notes))
        if not check(text is not None, f"{name}: no refresh was started"):
            continue
        check("done" not in text, f"{name}: the call came back only after the refresh ended")
        lines = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
        check(lines.get("args") == "--refresh", f"{name}: jdtool got {lines.get('args')!r}")
        check(lines.get("session") == lines.get("pid"), f"{name}: not in a session of its own: {lines}")
        for fd in ("fd0", "fd1", "fd2"):
            check(lines.get(fd) == "/dev/null", f"{name}: {fd} is {lines.get(fd)!r}")
        check(lines.get("fd3", "").strip() == "", f"{name}: descriptor 3 handed down: {lines.get('fd3')!r}")
        for n in all_notes:
            wait_for(lambda: "done" in (read_text(n) or "done"), seconds=10)


def test_numbered_prompt(home):
    """Without cursor control (here: no terminal at all) the first matches are numbered on
    standard error and the number read from standard input; an empty answer or the end of the
    input gives up; no words number the recorded directories by frecency."""
    paths = home.dirs(*[f"p{i:02}/api" for i in range(25)])
    home.list_of(paths)
    home.write(VISITS, record_text([(paths[3], 1, 10), (paths[7], 9, 10)]))
    cases = [
        # name, words, answer, status, descriptor 3 gets
        ("the second row", ["api"], b"2\n", 0, paths[3]),
        ("asked again after a bad answer", ["api"], b"x\n99\n3", 0, paths[0]),
        ("an empty answer", ["api"], b"\n", 1, None),
        ("the end of the input", ["api"], b"", 1, None),
        ("no words", [], b"1\n", 0, paths[7]),
    ]
    for name, words, answer, status, passed in cases:
        got_status, got, out, err = run_daily(words, home.env(), stdin=answer)
        want = passed.encode() + b"\n" if passed else b""
        check(got_status == status and got == want and out == b"",
              f"{name}: status {got_status}, got {got!r}, stdout {out!r}, stderr {err[-300:]!r}")
    _, _, _, err = run_daily(["api"], home.env(), stdin=b"")
    rows = err.decode().splitlines()
    check(rows[0] == f" 1  {paths[7]}" and rows[19] == f"20  {paths[19]}" and "(5 more" in rows[20]
          and "Number" in rows[21], f"the numbered list: {rows[:3]} ... {rows[19:]}")


def test_dumb_terminal(home):
    """TERM=dumb in tmux: the numbered list and the prompt on the terminal, the answer typed there."""
    a, b = home.dirs("one/api", "two/api")
    home.list_of([a, b])
    server = Tmux(home.root)
    try:
        for answer, status, passed in (("2", "0", b + "\n"), ("", "1", "")):
            out = os.path.join(home.root, f"pane-{status}")
            os.mkdir(out)
            line = (f"TERM=dumb TEMP='{home.temp}' DIRPICK_DAILY=1 '{PICKER}' api 3>'{out}/fd3'; echo $? > '{out}/rc';"
                    " exec sleep 600")
            s = server.session(["sh", "-c", line])
            shown = wait_for(lambda: any("Number (Enter gives up):" in r for r in s.text()))
            check(shown, f"TERM=dumb: no prompt on the screen: {s.text()[:4]}")
            text = s.text()
            check(text[0].rstrip() == f"1  {a}" and text[1].rstrip() == f"2  {b}", f"TERM=dumb: rows {text[:3]}")
            s.type(answer)
            got = wait_for(lambda: exit_status(out))
            check(got == status and read_bytes(os.path.join(out, "fd3")) == passed.encode(),
                  f"TERM=dumb, answer {answer!r}: status {got}, descriptor 3 got "
                  f"{read_bytes(os.path.join(out, 'fd3'))!r}")
            s.close()
    finally:
        server.close()


def test_menu(home):
    """Several matches on a terminal: the daily menu; Enter hands the chosen row over (status 0),
    typing narrows first, Escape and Ctrl+G give up quietly (1), Ctrl+C gives 130; the rows
    are gone from the screen afterwards. DIRPICK_DAILY=menu opens it whatever matches: with
    no words and nothing recorded on an empty first page (0/0) that typing fills, with one
    match on that one."""
    a, b, c = home.dirs("one/api", "two/api", "three/apis")
    home.list_of([a, b, c])
    server = Tmux(home.root)
    cases = [
        # name, action, words, keys, status, descriptor 3 gets
        ("Enter", "1", "api", [["Enter"]], "0", a),
        ("Down, Enter", "1", "api", [["Down"], ["Enter"]], "0", b),
        ("narrowed, Enter", "1", "api", [["-l", "s"], ["Enter"]], "0", c),
        ("Escape", "1", "api", [["Escape"]], "1", ""),
        ("Ctrl+G", "1", "api", [["C-g"]], "1", ""),
        ("Ctrl+C", "1", "api", [["C-c"]], "130", ""),
        ("menu: typed, Enter", "menu", "", [["-l", "apis"], ["Enter"]], "0", c),
        ("menu: Enter on nothing, Escape", "menu", "", [["Enter"], ["Escape"]], "1", ""),
        ("menu: one match, Enter", "menu", "apis", [["Enter"]], "0", c),
    ]
    try:
        for i, (name, action, words, keys, status, passed) in enumerate(cases):
            out = os.path.join(home.root, f"menu-{i}")
            os.mkdir(out)
            line = (f"TERM=xterm TEMP='{home.temp}' DIRPICK_DAILY={action} '{PICKER}' {words} 3>'{out}/fd3';"
                    f" echo $? > '{out}/rc'; exec sleep 600")
            s = server.session(["sh", "-c", line])
            first = "0/0" if not words else ""
            shown = wait_for(lambda: any(r.startswith("> " + words) and first in r for r in s.text()))
            if not check(shown, f"menu, {name}: no menu on the screen: {s.text()[:5]}"):
                s.close()
                continue
            for k in keys:
                s.keys(*k)
                time.sleep(0.1)  # one key at a time, as typed
            got = wait_for(lambda: exit_status(out))
            fd3 = read_bytes(os.path.join(out, "fd3"))
            want = (passed + "\n").encode() if passed else b""
            check(got == status and fd3 == want, f"menu, {name}: status {got}, descriptor 3 got {fd3!r}")
            left = [r for r in s.text() if r.strip()]
            check(not left, f"menu, {name}: rows left on the screen: {left[:3]}")
            s.close()
    finally:
        server.close()


def test_list_cut_while_read(home):
    """A list cut short and written again over and over while it is read: every run ends by
    itself, with status 0 or 1, never by a signal, and a path handed over is the target."""
    target, = home.dirs("the-target")
    lines = [f"/filler/{i:07}/some/longer/component/names".encode() for i in range(200_000)] + [target.encode()]
    whole = b"\n".join(lines) + b"\n"
    home.write(LIST, whole)
    stop = threading.Event()

    def cut():
        while not stop.is_set():
            with open(home.list, "r+b") as f:
                f.truncate(len(whole) // 3)
                f.seek(0, os.SEEK_END)
                f.write(whole[len(whole) // 3:])
            stop.wait(0.02)  # some runs read the whole list, some a cut one, some are cut mid-read

    cutter = threading.Thread(target=cut)
    cutter.start()
    try:
        for i in range(60):
            status, passed, _, err = run_daily(["the-target"], home.env())
            if not check(status in (0, 1), f"list cut while read, run {i}: status {status}, stderr {err!r}"):
                break
            check(status == 1 or passed == target.encode() + b"\n", f"list cut while read, run {i}: got {passed!r}")
    finally:
        stop.set()
        cutter.join()


class DailyTest(Suite):
    programs = (PICKER,)
    cases = (test_calls, test_list_and_directory_refused, test_gone_directories, test_refresh, test_numbered_prompt,
             test_list_cut_while_read)

    @property
    def home(self):
        h = Home()
        self.addCleanup(h.close)
        return h


class DailyTerminalTest(Suite):
    tools = ("tmux",)
    programs = (PICKER,)
    cases = (test_dumb_terminal, test_menu)

    @property
    def home(self):
        h = Home()
        self.addCleanup(h.close)
        return h


if __name__ == "__main__":
    sys.exit(main())
