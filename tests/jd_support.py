"""What the tests of the jd wrappers share: the three shells that have a jd function, each
started interactively in a tmux pane with the wrapper loaded, and one jd call typed into it
whose status, standard error and resulting directory are read back from files.
"""

import itertools
import os
import shutil
import time

from e2e_support import BIN_DIR, SOURCE_DIR, wait_for

WRAPPER = os.path.join(SOURCE_DIR, "shell", "dirpick.sh")
FISH_WRAPPER = os.path.join(SOURCE_DIR, "shell", "jd.fish")

# The two ways jd runs: the daily picker (the default) and the classic one (JD_MODE=classic).
MODES = ("daily", "classic")
# The files of the state directory besides the list that a call or a record may leave.
STATE_FILES = {"dirpick.visits", "dirpick.visits.lock", "dirpick.refresh", "dirpick.roots"}

# name: (command line, how the wrapper is loaded, the status variable, how a shell variable is
# set without exporting it, how one is removed)
SHELLS = {
    "bash": (["bash", "--norc", "--noprofile", "-i"], ". '{wrapper}'", "$?", "{name}='{value}'",
             "unset {name}"),
    "zsh": (["zsh", "-f", "-i"], ". '{wrapper}'", "$?", "{name}='{value}'", "unset {name}"),
    "fish": (["fish", "--no-config", "-i"], "source '{fish}'", "$status",
             "set -g {name} '{value}'", "set -e {name}"),
}


def available_shells():
    """The shells of SHELLS that are installed; prints the ones that are not."""
    names = []
    for name in SHELLS:
        if shutil.which(name) is None:
            print(f"{name} is missing: its cases skipped")
        else:
            names.append(name)
    return names


def base_env(root, **extra):
    """The environment of the panes: the build's programs first on PATH."""
    env = {"HOME": root, "TERM": "screen", "LANG": "C.UTF-8", "HISTFILE": "/dev/null",
           "PATH": BIN_DIR + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
           "PS1": "$ ", "fish_greeting": ""}
    env.update(extra)
    return env


def read_bytes(path):
    """The bytes of the file at path; none when there is no such file."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def left_behind(directory, also=()):
    """Names in a state directory that no call should leave: anything but the list, the
    files of STATE_FILES and the names in also."""
    return sorted(set(os.listdir(directory)) - STATE_FILES - {"Quor$5.00", *also})


_pane_numbers = itertools.count(1)


class ShellPane:
    """One interactive shell in a tmux pane of its own, with the wrapper loaded.

    root is a scratch directory for the pane's files; wrapper and fish name the files to
    load (the source tree's by default); before holds shell variables {name: value} set
    (not exported) before the wrapper is loaded; argv replaces the shell's command line."""

    def __init__(self, server, shell, root, env, width=100, height=30, wrapper=WRAPPER,
                 fish=FISH_WRAPPER, mode="daily", record=False, before=None, argv=None):
        default_argv, load, self.status_var, self.set_form, self.unset_form = SHELLS[shell]
        argv = argv or default_argv
        self.shell = shell
        self.root = root
        # A number of its own: id() comes back once an earlier pane is gone.
        number = next(_pane_numbers)
        self.files = os.path.join(root, f"{shell}-{number}")
        os.makedirs(self.files)
        self.pane = server.session(["env", "-i", *[f"{k}={v}" for k, v in env.items()], *argv],
                                   width, height, name=f"{shell}{number}")
        ready = os.path.join(self.files, "ready")
        preamble = "".join(self.set_form.format(name=n, value=v) + "; " for n, v in (before or {}).items())
        self.pane.type(preamble + load.format(wrapper=wrapper, fish=fish) + f"; echo > '{ready}'")
        self.ok = bool(wait_for(lambda: os.path.exists(ready)))
        self.mode = mode
        if self.ok and mode == "classic":
            self.set_var("JD_MODE", "classic")
        if self.ok and not record:
            self.set_var("JD_RECORD", "0")

    def set_var(self, name, value):
        """Sets a shell variable without exporting it (value None removes it)."""
        form = self.unset_form if value is None else self.set_form
        self.command(form.format(name=name, value=value))

    def command(self, line):
        """Types line and waits until the shell has run it."""
        done = os.path.join(self.files, "done")
        if os.path.exists(done):
            os.remove(done)
        self.pane.type(f"{line}; echo > '{done}'")
        return wait_for(lambda: os.path.exists(done))

    def jd(self, args, cwd, keys=(), menu_shows=None, menu_seconds=20):
        """Runs `jd ARGS` from directory cwd; keys are sent once menu_shows (a text) is on the
        screen, waited for up to menu_seconds (Ctrl+C is sent when it does not come). Gives
        (status or None, stderr bytes, directory afterwards bytes)."""
        rc, err, pwd = (os.path.join(self.files, n) for n in ("rc", "err", "pwd"))
        for path in (rc, err, pwd):
            if os.path.exists(path):
                os.remove(path)
        self.pane.type(f"clear; cd '{cwd}'; jd {args} 2> '{err}'; echo {self.status_var} > '{rc}';"
                       f" pwd > '{pwd}'")
        if menu_shows is not None:
            if not wait_for(lambda: menu_shows in self.pane.capture(), seconds=menu_seconds):
                self.pane.keys("C-c")
            time.sleep(0.3)  # the menu has been listed; let it settle into waiting for keys
            for key in keys:
                self.pane.keys(key)
        if not wait_for(lambda: read_bytes(pwd).endswith(b"\n")):
            return None, b"", b""
        with open(rc, "rb") as f:
            status = int(f.read().strip() or -1)
        with open(err, "rb") as f:
            message = f.read()
        with open(pwd, "rb") as f:
            landed = f.read()[:-1]
        return status, message, landed
