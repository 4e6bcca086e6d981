#!/usr/bin/env python3
"""The selection menu of dirpick in a real terminal: an 80x25 tmux pane.

dirpick runs against an active list of real directories with 22 matches. The screen is read
with capture-pane (colours as SGR: the highlight and both markers in bright green, 92); keys
go in with send-keys. Checked: the listing, the highlight and the markers, scrolling, the
jump script after Enter, Escape and Ctrl+C leaving an older script alone with the tty modes
as they were, a closed pane ending the process, Ctrl+Z and fg in an interactive shell, and
the CPU time of a menu left waiting.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

from e2e_support import (BIN_DIR, PICKER, SCRIPT, SKIP, Scratch, Tmux, check, exit_status, fail,
                         finish, missing_program, row_text, script_for, tty_modes, wait_for,
                         write_list)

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


def main():
    if shutil.which("tmux") is None:
        print("SKIP: tmux is not installed")
        return SKIP
    if missing_program(PICKER):
        return 1
    fx = Fixture()
    try:
        for test in (test_enter_scrolls_and_writes_the_chosen_entry,
                     test_escape_leaves_an_older_script,
                     test_ctrl_c_ends_without_touching_the_script,
                     test_waiting_menu_costs_no_cpu,
                     test_closed_pane_ends_the_process,
                     test_suspend_and_resume):
            print(f"-- {test.__name__}", flush=True)
            try:
                test(fx)
            except (OSError, subprocess.CalledProcessError, ValueError, IndexError) as error:
                fail(f"{test.__name__} stopped: {error!r}")
    finally:
        fx.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
