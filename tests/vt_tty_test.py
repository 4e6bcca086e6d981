"""The picker leaves the terminal as it found it, in real terminals.

- every way out (Enter, Escape, Ctrl+C, Ctrl+\\, SIGTERM, SIGHUP) at several sizes: the tty
  modes (stty -g) as before, the cursor shown, autowrap on, text printed afterwards in the
  default colours, the status of the way out;
- keys typed before dirpick starts are still the shell's after a run without a menu, and
  the menu's own keys typed before it (Enter included) choose as they would in it;
- a program stopped from outside and continued in the background touches neither the modes
  nor the screen; in the foreground again it shows its menu as it was;
- a resize while the menu waits leaves no stale row, and Down and Enter still choose right;
- through a pty harness that plays the terminal: a reply to the cursor position query that
  comes 600 ms late is consumed, places the menu right and keeps the keys typed before it;
  a run without a menu asks nothing and moves nothing; under TERM=dumb no escape byte of a
  list line reaches the terminal.
"""

import os
import pty
import select
import signal
import subprocess
import sys
import time

from e2e_support import (PICKER, SCRIPT, MenuSuite, Scratch, Tmux, check, exit_status, main, read_text,
                         script_for, tty_modes, wait_for, write_list)

TERM_WORD = "alpha"
MATCHES = [f"/srv/proj{i:02d}/alpha{i:02d}".encode() for i in range(1, 26)]
SHORT_WORD = "beta"  # a menu short enough for every size tried
SHORT = [f"/srv/b{i}/beta{i}".encode() for i in range(1, 9)]
ONE_MATCH = "alpha07"
NO_MATCH = "zzznothing"


class Fixture(Scratch):
    def __init__(self):
        super().__init__("vt_tty_test.")
        write_list(self.temp, MATCHES + SHORT)
        self.server = Tmux(self.root)

    def picker(self, term=TERM_WORD):
        return f"TEMP='{self.temp}' '{PICKER}' {term}"

    def close(self):
        self.server.close()
        super().close()


def picker_pid(session):
    """The pid of the dirpick process under the pane's shell, or None."""
    def find():
        out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", session.display("#{pane_pid}")],
                             capture_output=True, text=True).stdout.split()
        return int(out[0]) if len(out) == 2 and out[1] == "dirpick" else None
    return wait_for(find, seconds=10)


def menu_up(session, first=MATCHES[0]):
    return wait_for(lambda: any(t.startswith(first.decode()) for t in session.text()), seconds=10)


def default_colours_after(session):
    """The row the shell printed after dirpick shows in the terminal's default colours."""
    for row in session.screen():
        text = "".join(c for c, _, _ in row)
        if text.startswith("AFTER"):
            return all(fg is None and bg is None for _, fg, bg in row[:5])
    return False


# way out: keys or a signal, and the status sh sees
WAYS_OUT = [
    ("Enter", ("Down", "Enter"), None, 0),
    ("Escape", ("Escape",), None, 0),
    ("Ctrl+C", ("C-c",), None, 128 + signal.SIGINT),
    ("Ctrl+\\", ("C-\\",), None, 128 + signal.SIGQUIT),
    ("SIGTERM", (), signal.SIGTERM, 128 + signal.SIGTERM),
    ("SIGHUP", (), signal.SIGHUP, 128 + signal.SIGHUP),
]
SIZES = [(80, 25), (60, 20), (120, 30), (200, 50)]


def test_every_way_out(fx):
    cases = [(way, size) for way in WAYS_OUT for size in SIZES[:1]] + [(WAYS_OUT[0], s) for s in SIZES[1:]]
    cases += [(WAYS_OUT[2], (200, 50)), (WAYS_OUT[4], (60, 20))]
    for (name, keys, sig, status), (width, height) in cases:
        case = f"{name} at {width}x{height}"
        line = ("trap 'echo trapped' INT QUIT\n" + fx.picker(SHORT_WORD) + "\nrc=$?\nprintf 'AFTER\\n'\n(exit $rc)")
        session, out = fx.server.recorded(line, width, height)
        try:
            if not check(menu_up(session, SHORT[0]), f"{case}: menu shown"):
                continue
            session.keys("Down")
            time.sleep(0.2)
            if sig is not None:
                pid = picker_pid(session)
                if not check(pid is not None, f"{case}: dirpick found"):
                    continue
                os.kill(pid, sig)
            for key in keys:
                session.keys(key)
            if not check(wait_for(lambda: exit_status(out) is not None, seconds=10), f"{case}: dirpick ended"):
                continue
            check(exit_status(out) == str(status), f"{case}: status {exit_status(out)}, expected {status}")
            before, after = tty_modes(out)
            check(before and before == after, f"{case}: stty -g {before} before, {after} after")
            check(session.display("#{cursor_flag}") == "1", f"{case}: cursor hidden after the run")
            check(session.display("#{wrap_flag}") == "1", f"{case}: autowrap off after the run")
            check(default_colours_after(session), f"{case}: text after the run not in the default colours")
        finally:
            session.close()


def test_type_ahead_stays_the_shells(fx):
    for term, what in ((ONE_MATCH, "one match"), (NO_MATCH, "no match")):
        line = f"sleep 1\n{fx.picker(term)}\nbash -c 'IFS= read -r -t 5 typed; echo \"typed=[$typed]\"'"
        session, out = fx.server.recorded(line)
        try:
            session.type("kept for the shell")  # typed while sh still sleeps
            check(wait_for(lambda: any(t.startswith("typed=[kept for the shell]") for t in session.text()),
                           seconds=10), f"{what}: the keys typed ahead were lost: {session.text()[:6]}")
        finally:
            session.close()
    # The menu's keys typed while the line discipline still turns Enter into a line feed.
    if os.path.exists(fx.script):
        os.remove(fx.script)
    session, out = fx.server.recorded(f"sleep 1\n{fx.picker()}")
    try:
        session.keys("Down", "Down", "Enter")
        check(wait_for(lambda: exit_status(out) is not None, seconds=10),
              f"menu keys typed ahead: Enter did not end the menu: {session.text()[:4]}")
        check(fx.read(SCRIPT) == script_for(MATCHES[2]), f"menu keys typed ahead: script {fx.read(SCRIPT)!r}")
    finally:
        session.close()


def test_continued_in_the_background(fx):
    session = fx.server.session(f"env PS1='$ ' bash --norc --noprofile -i")
    try:
        if not check(wait_for(lambda: any(t.startswith("$") for t in session.text())), "bash prompt"):
            return
        session.type(fx.picker())
        if not check(menu_up(session), "menu shown"):
            return
        session.keys("Down")
        time.sleep(0.2)
        os.kill(picker_pid(session), signal.SIGTSTP)
        check(wait_for(lambda: any("Stopped" in t for t in session.text())), "stopped")
        stopped, in_bg = os.path.join(fx.root, "stopped.modes"), os.path.join(fx.root, "bg.modes")
        session.type(f"clear; stty -g > {stopped}; bg; sleep 1; stty -g > {in_bg}; echo BG-DONE")
        check(wait_for(lambda: any(t.startswith("BG-DONE") for t in session.text())), "shell after bg")
        time.sleep(0.5)
        shown = session.text()
        check(not any(t.startswith(m.decode()) for t in shown for m in MATCHES),
              f"the program in the background drew on the screen: {shown[:4]}")
        check(read_text(stopped) == read_text(in_bg), "the background program changed the tty modes")
        session.type("fg")
        check(menu_up(session), "fg shows the menu again")
        session.keys("Down", "Enter")
        check(wait_for(lambda: fx.read(SCRIPT) == script_for(MATCHES[2])),
              f"Enter after fg: script {fx.read(SCRIPT)!r}")
    finally:
        session.close()


def menu_fits(session, highlight):
    """Every row is blank, a marker, or exactly one whole entry (nothing stale, nothing
    doubled), the entry highlight shown in green and the marker of more entries below."""
    screen = session.screen()
    lit = ["".join(c for c, fg, _ in row if fg == 92) for row in screen]
    if highlight.decode() not in lit or not any(row[0][0] == "\u25bc" for row in screen):
        return False
    seen = set()
    for text in ("".join(c for c, _, _ in row) for row in screen):
        t = text.rstrip()
        if t in ("", "\u25b2", "\u25bc"):
            continue
        if t.encode() not in MATCHES or t in seen:
            return False
        seen.add(t)
    return len(seen) > 0


def test_resize_while_the_menu_waits(fx):
    session = fx.server.session(f"{fx.picker()}; sleep 30", 120, 30)
    try:
        if not check(menu_up(session), "menu at 120x30"):
            return
        session.keys("Down")
        time.sleep(0.3)
        for width, height in ((90, 20), (120, 30)):
            session.resize(width, height)
            check(wait_for(lambda: menu_fits(session, MATCHES[1]), seconds=5),
                  f"after the resize to {width}x{height} the screen holds stale rows: {session.text()}")
        session.keys("Down", "Enter")
        check(wait_for(lambda: fx.read(SCRIPT) == script_for(MATCHES[2])),
              f"Down and Enter after the resizes: script {fx.read(SCRIPT)!r}")
    finally:
        session.close()


# ---- the pty harness ---------------------------------------------------------------------

LEFT_OVER = ("import os, select, sys\n"
             "data = b''\n"
             "while select.select([0], [], [], 0.5)[0]:\n"
             "    chunk = os.read(0, 4096)\n"
             "    if not chunk: break\n"
             "    data += chunk\n"
             "sys.stdout.write('LEFT[' + data.hex() + ']\\n')\n")


def harness(fx, term, env_term="xterm", answers=()):
    """Runs dirpick TERM in a pty that plays the terminal, then a reader of what is left in
    the input. answers: (bytes to wait for in the output, delay in seconds, bytes to type).
    Gives (what dirpick wrote, what the reader found left, hex)."""
    argv = ["sh", "-c", f"stty raw -echo; {fx.picker(term)}; exec python3 -c \"$0\"", LEFT_OVER]
    pid, master = pty.fork()
    if pid == 0:
        os.environ.update({"TERM": env_term, "TEMP": fx.temp})
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    got = b""
    pending = list(answers)
    due = None  # (time, bytes) of the next answer once its trigger was seen
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if due is None and pending and pending[0][0] in got:
            trigger, delay, typed = pending.pop(0)
            due = (time.monotonic() + delay, typed)
        if due is not None and time.monotonic() >= due[0]:
            os.write(master, due[1])
            due = None
            continue
        if not select.select([master], [], [], 0.02)[0]:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
        if b"LEFT[" in got and got.rstrip().endswith(b"]"):
            break
    os.waitpid(pid, 0)
    os.close(master)
    body, _, left = got.rpartition(b"LEFT[")
    return body, left.strip().rstrip(b"]")


def test_late_cursor_reply(fx):
    # The menu: the query is answered 600 ms late, Down typed before the reply, Enter after.
    if os.path.exists(fx.script):
        os.remove(fx.script)
    query = b"\x1b[6n"
    out, left = harness(fx, TERM_WORD, answers=[(query, 0, b"\x1b[B"), (query, 0.6, b"\x1b[5;1R\r")])
    check(out.count(b"\x1b[6n") == 1, f"menu: the cursor position was asked {out.count(b'[6n')} times")
    check(left == b"", f"menu: left in the input for the shell: {left!r}")
    check(fx.read(SCRIPT) == script_for(MATCHES[1]), f"menu: Down typed before the reply was lost: {fx.read(SCRIPT)!r}")
    # The listing starts on the row below the reported one: nothing drawn at a guessed place.
    first = out.find(MATCHES[0])
    check(first > 0 and out.rfind(b"\x1b[6;1H", 0, first) > out.find(b"\x1b[6n"),
          f"menu: the first entry is not placed below the reported cursor row: {out[:200]!r}")
    # Up split by a slow link: its ESC ends the menu as Escape, its rest comes 80 ms later
    # and is consumed before the program ends.
    last = MATCHES[19]
    out, left = harness(fx, TERM_WORD, answers=[(query, 0, b"\x1b[5;1R"), (last, 0.3, b"\x1b"), (last, 0.08, b"[A")])
    check(left == b"", f"split Up: its rest was left for the shell: {left!r}")
    # No menu: nothing asked, nothing read, the cursor not moved.
    for term in (ONE_MATCH, NO_MATCH):
        out, left = harness(fx, term, answers=[(b"\x1b[6n", 0.6, b"\x1b[5;1R")])
        check(out.replace(b"\x1b[?25l", b"").replace(b"\x1b[?25h", b"") == b"",
              f"{term}: wrote more than the cursor's visibility: {out!r}")
        check(left == b"", f"{term}: left in the input: {left!r}")


def test_dumb_terminal_gets_no_escape_byte(fx):
    sc = Scratch("vt_tty_test_dumb.")
    try:
        lines = [b"/srv/title\x1b]2;owned\x07/dumbx", b"/srv/clear\x1b[2J/dumbx", b"/srv/c1\xc2\x9b2J\x9b2J/dumbx"]
        write_list(sc.temp, lines)
        fx_temp, fx.temp = fx.temp, sc.temp
        try:
            out, left = harness(fx, "dumbx", env_term="dumb", answers=[(b"c1", 0.3, b"\x1b")])
        finally:
            fx.temp = fx_temp
        check(b"\x1b" not in out, f"TERM=dumb: an escape byte reached the terminal: {out!r}")
        check(b"\x9b" not in out and b"\xc2\x9b" not in out, f"TERM=dumb: a C1 control reached the terminal: {out!r}")
        check(b"/srv/title?]2;owned?/dumbx" in out, f"TERM=dumb: the listing is not shown with '?': {out!r}")
        check(b"\r\n" in out, "TERM=dumb: the program's own line ends are gone")
    finally:
        sc.close()


class TtyTest(MenuSuite):
    make_fixture = Fixture
    cases = (test_every_way_out, test_type_ahead_stays_the_shells, test_continued_in_the_background,
             test_resize_while_the_menu_waits, test_late_cursor_reply, test_dumb_terminal_gets_no_escape_byte)


if __name__ == "__main__":
    sys.exit(main())
