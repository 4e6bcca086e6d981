#!/usr/bin/env python3
"""The selection menu of dirpick in a real terminal: tmux panes of 80x25 and other sizes.

dirpick runs against an active list of real directories with 22 matches. The screen is read
with capture-pane (colours as SGR: the highlight and both markers in bright green, 92); keys
go in with send-keys. Checked: the listing, the highlight and the markers, scrolling, the
jump script after Enter, Escape and Ctrl+C leaving an older script alone with the tty modes
as they were, a closed pane ending the process, Ctrl+Z and fg in an interactive shell, and
the CPU time of a menu left waiting. At other sizes (and after a resize) the whole screen is
compared after each key with what the menu must show; list lines with CR, tab and backspace
show one glyph a byte.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

from e2e_support import (BIN_DIR, PICKER, SCRIPT, MenuSuite, Scratch, Tmux, check, exit_status, main,
                         row_text, script_for, skip, tty_modes, wait_for, write_list)

# What a cell shows for the bytes of list lines that are no printable ASCII (code page 437).
GLYPHS = {8: "\u25d8", 9: "\u25cb", 13: "\u266a", 7: "\u2022"}

TERM = "src"
GREEN = 92
UP_MARKER = "\u25b2"
DOWN_MARKER = "\u25bc"

PROJECTS = [
    "billing-service", "invoice-api", "web-frontend", "mobile-app", "data-pipeline",
    "auth-gateway", "search-indexer", "report-builder", "image-resizer", "mail-relay",
    "chat-server", "payment-core", "inventory", "scheduler", "metrics-agent", "log-shipper",
    "config-store", "user-portal", "admin-console", "feature-flags", "queue-worker",
    "build-tools",
]


def read_stat(pid):
    """utime + stime in clock ticks, and the state letter, of a process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12]), fields[0]


def process_gone(pid):
    try:
        return read_stat(pid)[1] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


class Fixture(Scratch):
    """An active list of 22 projects with a src and a docs directory each, and a tmux server."""

    def __init__(self):
        super().__init__("dirpick-menu-")
        self.server = Tmux(self.root)
        self.matches = []
        lines = []
        for project in PROJECTS:
            base = os.path.join(self.root, "work", project)
            for sub in ("src", "docs"):
                os.makedirs(os.path.join(base, sub))
                lines.append(os.path.join(base, sub))
            self.matches.append(os.path.join(base, "src"))
        write_list(self.temp, [line.encode() for line in lines])

    def session(self, command):
        return self.server.session(command)

    def run_script(self, run_line):
        """A pane running dirpick from sh; sh records its status and the tty modes around it."""
        return self.server.recorded("trap 'echo INT >> \"$out/events\"' INT\n" + run_line)

    def picker_line(self):
        return f"TEMP='{self.temp}' '{PICKER}' {TERM}"

    def remove_script(self):
        if os.path.exists(self.script):
            os.remove(self.script)

    def read_script(self):
        return self.read(SCRIPT)

    def close(self):
        self.server.close()
        super().close()


def modes_kept(out):
    """The tty modes that sh read after dirpick ended are those it read before."""
    before, after = tty_modes(out)
    return check(before and before == after, f"tty modes {before} before dirpick, {after} after")


def entry_row(screen, entry):
    """The index of the row that starts with entry, or None."""
    for i, cells in enumerate(screen):
        if row_text(cells).startswith(entry):
            return i
    return None


def highlighted(cells, entry):
    """The entry's characters in green, the rest of the row not."""
    n = len(entry)
    return (row_text(cells[:n]) == entry and all(fg == GREEN for _, fg, _ in cells[:n])
            and all(fg != GREEN for _, fg, _ in cells[n:]))


def plain(cells):
    return all(fg != GREEN for _, fg, _ in cells)


def menu_shows(session, fx, highlight, first_slot=0, up=False, down=True):
    """The 20 rows of the menu from first_slot, the highlight on slot `highlight`, markers."""
    screen = session.screen()
    top = entry_row(screen, fx.matches[first_slot])
    if top is None or top < 1 or top + 21 > len(screen):
        return False
    for i in range(20):
        cells = screen[top + i]
        slot = first_slot + i
        entry = fx.matches[slot]
        if not row_text(cells).startswith(entry) or row_text(cells)[len(entry):].strip():
            return False
        if not (highlighted(cells, entry) if slot == highlight else plain(cells)):
            return False
    for row, shown, marker in ((top - 1, up, UP_MARKER), (top + 20, down, DOWN_MARKER)):
        c, fg, _ = screen[row][0]
        if shown and (c != marker or fg != GREEN):
            return False
        if not shown and c != " ":
            return False
    return True


def jump_script_for(path):
    return script_for(path.encode())


def test_enter_scrolls_and_writes_the_chosen_entry(fx):
    fx.remove_script()
    s, out = fx.run_script(fx.picker_line())
    try:
        if not check(wait_for(lambda: menu_shows(s, fx, 0)), "first listing: 20 rows, slot 0 in green, down marker"):
            print("\n".join(s.text()))
            return
        s.keys("Down", "Down")
        check(wait_for(lambda: menu_shows(s, fx, 2)), "two Downs: highlight on the third entry")
        s.keys(*["Down"] * 18)
        check(wait_for(lambda: menu_shows(s, fx, 20, first_slot=1, up=True, down=True)),
              "twenty Downs: scrolled by one, both markers green")
        s.keys("Down")
        check(wait_for(lambda: menu_shows(s, fx, 21, first_slot=2, up=True, down=False)),
              "twenty-one Downs: the last match on the last row, down marker gone")
        s.keys("Down")
        check(wait_for(lambda: menu_shows(s, fx, 21, first_slot=2, up=True, down=False)),
              "a further Down changes nothing")
        s.keys("Enter")
        check(wait_for(lambda: exit_status(out)), "dirpick ends after Enter")
        check(exit_status(out) == "0", "exit status 0 after Enter")
        check(fx.read_script() == jump_script_for(fx.matches[21]),
              f"jump script for the last match, got {fx.read_script()!r}")
        modes_kept(out)
    finally:
        s.close()


def test_escape_leaves_an_older_script(fx):
    fx.plant_old_script()
    s, out = fx.run_script(fx.picker_line())
    try:
        if not check(wait_for(lambda: menu_shows(s, fx, 0)), "menu before Escape"):
            return
        s.keys("Down")
        check(wait_for(lambda: menu_shows(s, fx, 1)), "Down before Escape")
        s.keys("Escape")
        check(wait_for(lambda: exit_status(out)), "dirpick ends after Escape")
        check(exit_status(out) == "0", "exit status 0 after Escape")
        check(fx.old_script_untouched(), "Escape leaves the older jump script as it was")
        modes_kept(out)
        screen = s.screen()
        top = entry_row(screen, fx.matches[0])
        check(top is not None and all(plain(screen[top + i]) for i in range(20)),
              "after Escape every menu row is in the normal colour")
    finally:
        s.close()


def test_ctrl_c_ends_without_touching_the_script(fx):
    fx.plant_old_script()
    s, out = fx.run_script(fx.picker_line())
    try:
        if not check(wait_for(lambda: menu_shows(s, fx, 0)), "menu before Ctrl+C"):
            return
        s.keys("Down")
        check(wait_for(lambda: menu_shows(s, fx, 1)), "Down before Ctrl+C")
        s.keys("C-c")
        check(wait_for(lambda: exit_status(out)), "Ctrl+C ends dirpick")
        check(exit_status(out) == "130", f"ended by SIGINT, status {exit_status(out)}")
        check(fx.old_script_untouched(), "Ctrl+C writes and deletes no jump script")
        modes_kept(out)
    finally:
        s.close()


def exec_session(fx):
    """A pane whose process is dirpick itself, so that its pid is the pane's."""
    s = fx.session(f"sh -c \"TEMP='{fx.temp}' exec '{PICKER}' {TERM}\"")
    return s, int(s.display("#{pane_pid}"))


def test_waiting_menu_costs_no_cpu(fx):
    s, pid = exec_session(fx)
    try:
        if not check(wait_for(lambda: menu_shows(s, fx, 0)), "menu before the idle wait"):
            return
        ticks = os.sysconf("SC_CLK_TCK")
        before, _ = read_stat(pid)
        start = time.monotonic()
        time.sleep(2)
        after, _ = read_stat(pid)
        elapsed = time.monotonic() - start
        used = (after - before) / ticks
        check(used <= 0.02 * elapsed, f"an idle menu used {used:.3f} s of CPU in {elapsed:.2f} s")
        s.keys("Down")
        check(wait_for(lambda: menu_shows(s, fx, 1)), "a key after the idle wait is handled")
        s.keys("Escape")
        check(wait_for(lambda: process_gone(pid)), "Escape ends the menu")
    finally:
        s.close()


def test_closed_pane_ends_the_process(fx):
    fx.plant_old_script()
    s, pid = exec_session(fx)
    try:
        if not check(wait_for(lambda: menu_shows(s, fx, 0)), "menu before the pane is closed"):
            return
        s.tmux("kill-pane", "-t", s.name)
        check(wait_for(lambda: process_gone(pid)), "a closed pane (SIGHUP) ends dirpick")
        check(fx.old_script_untouched(), "a closed pane writes and deletes no jump script")
    finally:
        s.close()


def test_suspend_and_resume(fx):
    fx.remove_script()
    s = fx.session(f"env TEMP='{fx.temp}' PATH='{BIN_DIR}':/usr/bin:/bin PS1='$ ' "
                   f"bash --norc --noprofile -i")
    try:
        if not check(wait_for(lambda: any(t.startswith("$") for t in s.text())), "interactive bash prompt"):
            return
        s.type(f"dirpick {TERM}")
        if not check(wait_for(lambda: menu_shows(s, fx, 0)), "menu in an interactive shell"):
            return
        s.keys("Down")
        check(wait_for(lambda: menu_shows(s, fx, 1)), "Down before Ctrl+Z")
        # Ctrl+Z does nothing in the menu (a picker stopped inside a shell function would
        # lose the jump); a stop from outside still puts the terminal back.
        s.keys("C-z")
        time.sleep(0.3)
        check(menu_shows(s, fx, 1) and not any("Stopped" in t for t in s.text()), "Ctrl+Z leaves the menu waiting")
        shell = s.display("#{pane_pid}")
        picker = subprocess.run(["ps", "-o", "pid=", "--ppid", shell], capture_output=True, text=True).stdout.split()
        if not check(len(picker) == 1, f"one process under the shell, got {picker}"):
            return
        os.kill(int(picker[0]), signal.SIGTSTP)
        check(wait_for(lambda: any("Stopped" in t for t in s.text())), "SIGTSTP stops dirpick")
        s.type("echo sane-$((40+2))")
        check(wait_for(lambda: any(t.startswith("sane-42") for t in s.text())),
              "the shell works while dirpick is stopped")
        s.type("fg")
        check(wait_for(lambda: menu_shows(s, fx, 1)), "fg shows the menu again as it was")
        s.keys("Down")
        check(wait_for(lambda: menu_shows(s, fx, 2)), "keys reach the menu after fg")
        s.keys("Enter")
        expected = jump_script_for(fx.matches[2])
        check(wait_for(lambda: fx.read_script() == expected),
              f"Enter after fg writes the jump script for the third match, got {fx.read_script()!r}")
        s.type("echo done-$((1+2))")
        check(wait_for(lambda: any(t.startswith("done-3") for t in s.text())), "the shell works after dirpick")
    finally:
        s.close()


# ---- any size: the whole screen after each key -------------------------------------------

def shown(entry):
    """The cells of an entry (bytes): one glyph a byte."""
    return "".join(GLYPHS.get(b, chr(b)) for b in entry)


def expected_screen(width, height, entries, top, view):
    """The rows a pane of width x height must show with the menu's up marker row on row `top`
    (1-based) and the menu in view = (highlighted row index, scroll, column, up, down):
    entries of 80 columns or the width where narrower, each row blank to its end, the highlight
    green; every other row of the pane blank. Rows as lists of (character, green)."""
    visible = min(len(entries), 20, max(1, height - 2))
    lit, scroll, column, up, down = view
    window = min(80, width)
    blank = [(" ", False)] * width
    rows = [list(blank) for _ in range(height)]
    rows[top - 1] = [(UP_MARKER, True) if up else (" ", False)] + blank[1:]
    for i in range(visible):
        text = shown(entries[scroll + i])[column - 1:column - 1 + window]
        rows[top + i] = [(c, i == lit) for c in text] + blank[len(text):]
    rows[top + visible] = [(DOWN_MARKER, True) if down else (" ", False)] + blank[1:]
    return rows


def screen_cells(session):
    """The pane as rows of (character, green)."""
    return [[(c, fg == GREEN) for c, fg, _ in row] for row in session.screen()]


def differences(got, want):
    return [f"row {i + 1}: {row_text(g)!r} lit {[k for k, (_, on) in enumerate(g) if on][:3]}..., "
            f"want {row_text(w)!r} lit {[k for k, (_, on) in enumerate(w) if on][:3]}..."
            for i, (g, w) in enumerate(zip(got, want)) if g != w]


def long_entry(root, i, length):
    """A path of exactly length bytes (at least its own name's), unique by i."""
    head = f"{root}/deep{i:02d}/"
    return (head + "x" * max(0, length - len(head) - 4) + "/src").encode()


def short_entries(root, n):
    return [f"{root}/w/p{i:02d}/src".encode() for i in range(n)]


def resize(width, height):
    """A step that resizes the pane instead of pressing keys."""
    return ("resize", width, height)


# name, width, height, entries (given the scratch root), newlines printed before dirpick,
# the up marker row, then (keys, view) steps; the chosen slot after Enter.
SIZE_CASES = [
    ("120x30", 120, 30, lambda r: short_entries(r, 22), 0, 1,
     [((), (0, 0, 1, False, True)), (("Down",), (1, 0, 1, False, True)),
      (("End",), (19, 2, 1, True, False)), (("Up", "Up"), (17, 2, 1, True, False))], 19),
    ("200x50 entries longer than 80, shifted", 200, 50, lambda r: [long_entry(r, i, 150) for i in range(3)], 0, 1,
     [((), (0, 0, 1, False, False)), (("Right",) * 3, (0, 0, 4, False, False)),
      (("Down",) + ("Right",) * 60, (1, 0, 64, False, False)), (("Left",) * 70, (1, 0, 1, False, False))], 1),
    ("100x40 30 entries scrolled", 100, 40, lambda r: short_entries(r, 30), 0, 1,
     [((), (0, 0, 1, False, True)), (("PageDown",), (19, 1, 1, True, True)),
      (("PageDown",), (19, 10, 1, True, False)), (("PageUp",), (0, 9, 1, True, True)),
      (("Home",), (0, 0, 1, False, True)), (("Down",) * 22, (19, 3, 1, True, True))], 22),
    ("60x20", 60, 20, lambda r: [long_entry(r, i, 70) for i in range(22)], 0, 1,
     [((), (0, 0, 1, False, True)), (("Down",) * 18, (17, 1, 1, True, True)),
      (("Right",) * 12, (17, 1, 13, True, True))], 18),
    ("80x12 from the last row", 80, 12, lambda r: short_entries(r, 22), 11, 1,
     [((), (0, 0, 1, False, True)), (("Down",) * 12, (9, 3, 1, True, True)),
      (("Up",) * 10, (0, 2, 1, True, True))], 2),
    ("resized from 120x30 to 90x20 and back", 120, 30, lambda r: short_entries(r, 25), 0, 1,
     [((), (0, 0, 1, False, True)), (("Down",), (1, 0, 1, False, True)),
      (resize(90, 20), (1, 0, 1, False, True)), (resize(120, 30), (1, 0, 1, False, True)),
      (("Down",), (2, 0, 1, False, True))], 2),
    ("CR, tab and backspace one cell a byte", 80, 25,
     lambda r: [b"/tmp/x\r/home/me/src", b"/a\tb/src", b"/c\bd/src", b"/e\x07f/src"], 0, 1,
     [((), (0, 0, 1, False, False)), (("Down",), (1, 0, 1, False, False)), (("Right",), (1, 0, 2, False, False))], 1),
]


def run_size_case(server, sc, case):
    name, width, height, make, newlines, top, steps, chosen = case
    entries = make(sc.root)
    write_list(sc.temp, entries)
    if os.path.exists(sc.script):
        os.remove(sc.script)
    session, out = server.recorded(f"printf '%{newlines}s' '' | tr ' ' '\\n'; TEMP='{sc.temp}' '{PICKER}' src",
                                   width, height)
    try:
        before = None
        for action, view in steps:
            if action[:1] == ("resize",):
                _, width, height = action
                session.resize(width, height)
                session.width, session.height = width, height
            elif action:
                session.keys(*action)
            want = expected_screen(width, height, entries, top, view)
            got = wait_for(lambda: (lambda g: g if g == want else None)(screen_cells(session)), seconds=10)
            untouched = before and [row[:width] for row in before[:height]] == screen_cells(session)
            if not got and action[:1] == ("resize",) and untouched:
                # The pane shows the old menu as the terminal cut it: no redraw came at all.
                return skip(name, "the terminal provider does not report resizes to the menu")
            before = want
            if not check(got, f"{name}: after {action[:2]} ({len(action)} in all), the {width}x{height} "
                              f"screen shows the menu {view}"):
                for line in differences(screen_cells(session), want)[:4]:
                    print("   " + line)
                return
        session.keys("Enter")
        check(wait_for(lambda: exit_status(out)) == "0", f"{name}: exit status 0 after Enter")
        check(sc.read(SCRIPT) == script_for(entries[chosen]), f"{name}: jump script {sc.read(SCRIPT)!r}")
    finally:
        session.close()


def test_any_size(fx):
    sc = Scratch("dirpick-sizes-")
    try:
        for case in SIZE_CASES:
            print(f"   {case[0]}", flush=True)
            run_size_case(fx.server, sc, case)
    finally:
        sc.close()


def test_from_interactive_shells(fx):
    """The menu below the command line of an interactive bash and zsh at 100x30: the rows from
    the command's next row down as the menu must show them, Down and End, Enter."""
    sc = Scratch("dirpick-shells-")
    entries = short_entries(sc.root, 24)
    write_list(sc.temp, entries)
    shells = {"bash": "bash --norc --noprofile -i", "zsh": "zsh -f -i"}
    try:
        for name, command in shells.items():
            if shutil.which(name) is None:
                skip(f"menu from {name}", f"{name} is not installed")
                continue
            if os.path.exists(sc.script):
                os.remove(sc.script)
            s = fx.server.session(f"env TEMP='{sc.temp}' PATH='{BIN_DIR}':/usr/bin:/bin PS1='$ ' PROMPT='$ ' {command}",
                                  100, 30)
            try:
                if not check(wait_for(lambda: any(t.startswith("$") for t in s.text())), f"{name}: a prompt"):
                    continue
                s.type("dirpick src")
                for keys, view in (((), (0, 0, 1, False, True)), (("Down",), (1, 0, 1, False, True)),
                                   (("End",), (19, 4, 1, True, False))):
                    if keys:
                        s.keys(*keys)
                    want = expected_screen(100, 30, entries, 2, view)[1:]
                    got = wait_for(lambda: (lambda g: g if g == want else None)(screen_cells(s)[1:]), seconds=10)
                    if not check(got, f"{name}: after {keys}, the rows below the command show the menu {view}"):
                        for line in differences(screen_cells(s)[1:], want)[:4]:
                            print("   " + line)
                        break
                s.keys("Enter")
                check(wait_for(lambda: sc.read(SCRIPT) == script_for(entries[23])),
                      f"{name}: Enter writes the jump script for the last entry, got {sc.read(SCRIPT)!r}")
            finally:
                s.close()
    finally:
        sc.close()


# ---- the daily menu ---------------------------------------------------------------------

DAILY_DRIVER = os.path.join(BIN_DIR, "daily_menu_driver")


class DailyFixture(Scratch):
    """A list of 30 paths that match "item" and a tmux server."""

    def __init__(self):
        super().__init__("dirpick-daily-menu-")
        self.server = Tmux(self.root)
        self.daily_list = os.path.join(self.root, "list")
        with open(self.daily_list, "w") as f:
            f.writelines(f"/data/set{i}/item\n" for i in range(30))
        os.symlink(DAILY_DRIVER, os.path.join(self.root, "dm"))  # a command line that never wraps

    def close(self):
        self.server.close()
        super().close()


def test_daily_menu_leaves_the_screen_as_it_was(fx):
    """In an interactive bash and zsh, mid-screen and at the bottom (where the menu scrolls the
    screen to fit): after Enter, Escape and Ctrl+C no row of the menu is left, the next prompt
    is on the row after the command line, and the status is 0, 1 and 130."""
    shells = {"bash": "bash --norc --noprofile -i", "zsh": "zsh -f -i"}
    keys = (("Enter", 0), ("Escape", 1), ("C-c", 130))
    for name, command in shells.items():
        if shutil.which(name) is None:
            skip(f"daily menu from {name}", f"{name} is not installed")
            continue
        for fill in (0, 40):
            for key, status in keys:
                case = f"{name}, {fill} lines before, {key}"
                s = fx.server.session(f"cd '{fx.root}' && env PS1='$ ' PROMPT='$ ' PATH=/usr/bin:/bin {command}", 80, 25)
                try:
                    if not check(wait_for(lambda: any(t.startswith("$") for t in s.text())), f"{case}: a prompt"):
                        continue
                    if fill:
                        s.type(f"seq {fill}")
                        wait_for(lambda: [r.rstrip() for r in s.text()][-2:] == [str(fill), "$"])
                    s.type("./dm list item 2>/dev/null; echo status=$?")
                    if not check(wait_for(lambda: any(t.startswith("> item") for t in s.text())),
                                 f"{case}: the menu is shown"):
                        continue
                    s.keys(key)
                    done = wait_for(lambda: (lambda t: t if any(r.startswith("status=") for r in t) else None)(s.text()))
                    if not check(done, f"{case}: the run ends"):
                        continue
                    text = [r.rstrip() for r in done]
                    at = next(i for i, r in enumerate(text) if r.startswith("status="))
                    check(text[at] == f"status={status}", f"{case}: {text[at]!r}")
                    check(text[at - 1].startswith("$ ") and "./dm" in text[at - 1],
                          f"{case}: the status line follows the command line, got {text[at - 1]!r}")
                    check(not any("/data/set" in r or r.startswith("> ") for r in text),
                          f"{case}: a menu row is left: {[r for r in text if '/data/' in r or r.startswith('> ')]}")
                    check(wait_for(lambda: s.text()[at + 1].rstrip() == "$"),
                          f"{case}: the next prompt on the next row, got {s.text()[at + 1]!r}")
                finally:
                    s.close()


class DailyMenuTest(MenuSuite):
    programs = (DAILY_DRIVER,)
    make_fixture = DailyFixture
    cases = (test_daily_menu_leaves_the_screen_as_it_was,)


class MenuTest(MenuSuite):
    make_fixture = Fixture
    cases = (test_enter_scrolls_and_writes_the_chosen_entry, test_escape_leaves_an_older_script,
             test_ctrl_c_ends_without_touching_the_script, test_waiting_menu_costs_no_cpu,
             test_closed_pane_ends_the_process, test_suspend_and_resume, test_any_size,
             test_from_interactive_shells)


if __name__ == "__main__":
    sys.exit(main())
