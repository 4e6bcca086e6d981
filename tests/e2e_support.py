"""What the end-to-end tests written in Python share: the built programs and the files they
use, failure collection, the test cases and their runner, polling, runs with a deadline,
scratch directories with an active list, and tmux servers of the test's own whose screens are
read back with their colours.

Each test file is a unittest module whose cases are classes of Suite. It runs as
`python3 tests/NAME_test.py [CLASS[.METHOD]...]`, where Python puts the script's own directory
first on sys.path, so `import e2e_support` finds this file from any current directory; or as
`python3 -m unittest tests.NAME_test[.CLASS[.METHOD]]` from the source tree, where the
package's __init__.py puts that directory on sys.path.
"""

import inspect
import os
import pwd
import shutil
import subprocess
import tempfile
import time
import unittest

SKIP = 77  # the exit status that CTest counts as skipped
# Absolute, so that a program run in another directory (cwd=) is still found.
BIN_DIR = os.path.abspath(os.environ["DIRPICK_BIN_DIR"]) if os.environ.get("DIRPICK_BIN_DIR") else ""
SOURCE_DIR = os.environ.get("DIRPICK_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PICKER = os.path.join(BIN_DIR, "dirpick")
LOAD = os.path.join(BIN_DIR, "listload")
STORE = os.path.join(BIN_DIR, "liststore")
SCAN = os.path.join(BIN_DIR, "listscan")
JDTOOL = os.path.join(BIN_DIR, "jdtool")

LIST = "Quor$5.00"
SCRIPT = "Quor$5.bat"
PROBE = "Dovazuzi.dat"
VISITS = "dirpick.visits"
OLD_SCRIPT = b"@echo off\r\ncd \"OLD\"\r\n"
OLD_MTIME = 1_000_000_000
DEADLINE = 120  # seconds for one program run; only a hang comes near it

failures = []
skipped = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def skip(case, reason):
    skipped.append(case)
    print(f"SKIP: {case}: {reason}", flush=True)


# ---- test cases -------------------------------------------------------------------------

class Suite(unittest.TestCase):
    """The cases of a test file. Each function of cases becomes a test method of its own name
    (run in the order of cases), its parameters filled from the attributes of the same names
    that setUpClass sets: a shared fixture, a seed. The checks go through check() and fail(),
    which carry on after a failed check; a method fails at its end when it recorded one. Every
    case is skipped when one of tools is not installed, and fails at once when one of programs
    is not built. A seeded suite of random moments has its seed, DIRPICK_FAULT_SEED or a new
    one, printed, and named in its failures."""

    cases = ()
    tools = ()
    programs = ()
    seeded = False

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        for function in cls.__dict__.get("cases", ()):
            setattr(cls, function.__name__, _method_calling(function))

    @classmethod
    def setUpClass(cls):
        for tool in cls.tools:
            if shutil.which(tool) is None:
                raise unittest.SkipTest(f"{tool} is not installed")
        if missing_program(*cls.programs):
            raise RuntimeError("a program under test is not built")
        if cls.seeded:
            cls.seed = int(os.environ.get("DIRPICK_FAULT_SEED", str(time.time_ns() % 1_000_000)))
            print(f"seed {cls.seed} (DIRPICK_FAULT_SEED)", flush=True)

    def setUp(self):
        self.failures_before = len(failures)

    def tearDown(self):
        new = failures[self.failures_before:]
        if new:
            seed = f" (seed {self.seed})" if self.seeded else ""
            self.fail(f"{len(new)} check(s) failed{seed}:\n  " + "\n  ".join(new))


def _method_calling(function):
    names = list(inspect.signature(function).parameters)

    def method(self):
        function(*(getattr(self, name) for name in names))
    method.__name__ = function.__name__
    method.__doc__ = function.__doc__
    return method


class _InCaseOrder(unittest.TestLoader):
    """Runs the methods made from cases in the order of cases, the others after them."""

    def getTestCaseNames(self, testCaseClass):
        order = [function.__name__ for function in getattr(testCaseClass, "cases", ())]
        return sorted(super().getTestCaseNames(testCaseClass),
                      key=lambda name: order.index(name) if name in order else len(order))


def main():
    """Runs the Suite classes of the test file that is run as a script: all, or those named
    on its command line (CLASS or CLASS.METHOD). The exit status: 1 after a failure, SKIP
    when every case was skipped, else 0."""
    result = unittest.main(module="__main__", testLoader=_InCaseOrder(), exit=False, verbosity=2).result
    if not result.wasSuccessful():
        return 1
    skipped_cases = [case for case, _ in result.skipped]
    if skipped_cases and result.testsRun <= len([c for c in skipped_cases if isinstance(c, unittest.TestCase)]):
        return SKIP
    if skipped:
        print(f"parts skipped: {', '.join(skipped)}")
    return 0


def missing_program(*programs):
    """Reports the first program that is not there to run; True when one is missing."""
    for program in programs:
        if not os.access(program, os.X_OK):
            print(f"FAIL: no {program} (set DIRPICK_BIN_DIR)")
            return True
    return False


def wait_for(condition, seconds=20, interval=0.05):
    """Polls condition until it gives a true value; after the deadline, its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def read_text(path):
    """The file's text without surrounding blanks, or None when there is no file."""
    data = read_bytes(path)
    return None if data is None else data.decode().strip()


def script_for(path):
    """The jump script that changes to path (bytes): the path quoted, each % and " in it doubled."""
    return b"@echo off\r\ncd \"" + path.replace(b"%", b"%%").replace(b'"', b'""') + b"\"\r\n"


def write_list(directory, lines, ending=b"\r\n"):
    """The active list in directory, one line for each of lines (bytes)."""
    with open(os.path.join(directory, LIST), "wb") as f:
        f.write(b"".join(line + ending for line in lines))


def run(argv, env, cwd=None, prefix=(), stdin=subprocess.DEVNULL, preexec=None):
    """Runs one program; gives (status, stdout, stderr), status None for a hang."""
    try:
        p = subprocess.run([*prefix, *argv], env=env, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=DEADLINE, preexec_fn=preexec)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return p.returncode, p.stdout, p.stderr


# dirpick's status when its jump script could not be written or deleted.
SCRIPT_FAILED = 1


def check_quiet_run(case, result, report_names=(), status=0):
    """Exit status status (0 unless given), no signal, no hang, nothing printed. With
    report_names, stderr may hold the built-in interpreter's reports of commands it could not
    carry out: every line names one of report_names."""
    expected = status
    status, out, err = result
    if status is None:
        return fail(f"{case}: hung (no end within {DEADLINE} s)")
    check(status == expected,
          f"{case}: exit status {status} ({'signal ' + str(-status) if status < 0 else 'status'}), expected {expected}")
    check(out == b"", f"{case}: printed {out[:120]!r} on stdout")
    if not report_names:
        check(err == b"", f"{case}: printed {err[:200]!r} on stderr")
        return
    for line in err.decode(errors="replace").splitlines():
        check(any(n in line for n in report_names), f"{case}: stderr line {line!r} is no interpreter report")


NOBODY = 65534  # the unprivileged user's id, and its group's


def as_nobody():
    """The command prefix that runs a program as the unprivileged user, or None."""
    if os.geteuid() != 0:
        return ()
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    prefix = (setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")
    return prefix if run(["/bin/true"], {}, prefix=prefix)[0] == 0 else None


def scratch_for_users(prefix):
    """A scratch directory that the test's other users can read, with bin/ holding copies of
    the programs (the build directory may be out of their reach): (root, bin)."""
    root = tempfile.mkdtemp(prefix=prefix)
    os.chmod(root, 0o755)
    bin_dir = os.path.join(root, "bin")
    os.mkdir(bin_dir)
    for program in (PICKER, LOAD, STORE, SCAN, JDTOOL):
        shutil.copy(program, bin_dir)
    return root, bin_dir


class User:
    """A user made for the test (useradd) and removed by close(): root reads every directory,
    so an unreadable one needs another user. A test that cannot make it fails."""

    def __init__(self, prefix="scan"):
        self.name = f"dpk{prefix}{os.getpid()}"
        made = subprocess.run(["useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                               self.name], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if made.returncode != 0:
            self.entry = None
            fail(f"the test's user could not be made: {made.stderr.decode(errors='replace').strip()}")
            return
        self.entry = pwd.getpwnam(self.name)
        self.prefix = ("setpriv", f"--reuid={self.entry.pw_uid}", f"--regid={self.entry.pw_gid}", "--clear-groups")

    def close(self):
        if self.entry is not None:
            subprocess.run(["userdel", self.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["groupdel", self.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def namespace_prefix():
    """The command prefix that runs a program in a private mount namespace, or None."""
    unshare = shutil.which("unshare")
    if unshare is None or os.geteuid() != 0:
        return None
    prefix = (unshare, "-m", "--propagation", "private")
    probe = run(["sh", "-c", "mount -t tmpfs none /mnt && test -w /mnt"],
                {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin"}, prefix=prefix)
    return prefix if probe[0] == 0 else None


class Scratch:
    """A private directory with TEMP inside it, removed by close()."""

    path = "/usr/bin:/bin"  # PATH of the programs' environment

    def __init__(self, prefix, temp_name="temp"):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.temp = os.path.join(self.root, temp_name)
        os.makedirs(self.temp)
        self.list = os.path.join(self.temp, LIST)
        self.script = os.path.join(self.temp, SCRIPT)

    def env(self, **extra):
        env = {"PATH": self.path, "TEMP": self.temp}
        env.update(extra)
        return env

    def write(self, name, content):
        with open(os.path.join(self.temp, name), "wb") as f:
            f.write(content)

    def read(self, name):
        try:
            with open(os.path.join(self.temp, name), "rb") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def names(self):
        return sorted(os.listdir(self.temp))

    def plant_old_script(self):
        """An older jump script, with a modification time far in the past."""
        self.write(SCRIPT, OLD_SCRIPT)
        os.utime(self.script, (OLD_MTIME, OLD_MTIME))

    def old_script_untouched(self):
        try:
            return read_bytes(self.script) == OLD_SCRIPT and os.stat(self.script).st_mtime == OLD_MTIME
        except FileNotFoundError:
            return False

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


# ---- tmux -----------------------------------------------------------------------------

class MenuSuite(Suite):
    """Cases of the menu in tmux that share one fixture, fx, made by make_fixture before the
    first case and closed after the last; skipped where tmux is missing."""

    tools = ("tmux",)
    programs = (PICKER,)
    make_fixture = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fx = cls.make_fixture()

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()


def parse_screen(captured, width, height):
    """Rows of (character, foreground, background) cells from `capture-pane -p -e` output,
    each row padded to width with blanks and the rows to height. The colours are SGR codes
    (30-37 and 90-97, 40-47 and 100-107), None for the default; cells never written are not
    captured at all and count as blanks."""
    rows, row, fg, bg = [], [], None, None
    i = 0
    while i < len(captured):
        c = captured[i]
        if c == "\x1b" and captured[i + 1:i + 2] == "[":
            j = i + 2
            while j < len(captured) and not ("@" <= captured[j] <= "~"):
                j += 1
            if j < len(captured) and captured[j] == "m":
                params = [int(p or 0) for p in captured[i + 2:j].split(";")] or [0]
                k = 0
                while k < len(params):
                    p = params[k]
                    if p == 0:
                        fg = bg = None
                    elif p == 39:
                        fg = None
                    elif p == 49:
                        bg = None
                    elif 30 <= p <= 37 or 90 <= p <= 97:
                        fg = p
                    elif 40 <= p <= 47 or 100 <= p <= 107:
                        bg = p
                    elif p in (38, 48):
                        k += 2 if params[k + 1:k + 2] == [5] else 4
                    k += 1
            i = j + 1
            continue
        if c == "\n":
            rows.append(row)
            row = []
        else:
            row.append((c, fg, bg))
        i += 1
    if row:
        rows.append(row)
    rows += [[] for _ in range(height - len(rows))]
    return [r + [(" ", None, None)] * (width - len(r)) for r in rows]


def row_text(cells):
    return "".join(cell[0] for cell in cells)


class Tmux:
    """A tmux server of the test's own, its socket in directory; close() ends it."""

    def __init__(self, directory, name="tmux"):
        self.directory = directory
        self.socket = os.path.join(directory, name + ".sock")
        self.count = 0

    def run(self, *args, check=True):
        return self.call(*args, check=check).stdout.decode(errors="replace")

    def call(self, *args, check=True):
        """Runs one tmux command; with check, a failure raises an error that shows the command,
        its status and what tmux said."""
        p = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check and p.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: status {p.returncode}: "
                               f"{p.stderr.decode(errors='replace').strip()}")
        return p

    def new_session(self, name, *args, attempts=5):
        """Starts a detached session. On a loaded machine the server may not yet be up or may
        answer late (new-session then ends with status 1): it is tried again, a little later
        each time, unless the session is there after all; the last failure is raised."""
        for attempt in range(1, attempts + 1):
            p = self.call("new-session", "-d", "-s", name, *args, check=False)
            if p.returncode == 0 or self.call("has-session", "-t", name, check=False).returncode == 0:
                return
            if attempt == attempts:
                raise RuntimeError(f"tmux new-session {name}: status {p.returncode} after {attempts} "
                                   f"attempts: {p.stderr.decode(errors='replace').strip()}")
            time.sleep(0.3 * attempt)

    def session(self, command, width=80, height=25, name=None):
        """A detached session running command: a shell command line, or a list of arguments
        run as they are."""
        self.count += 1
        return Session(self, name or f"s{self.count}", command, width, height)

    def recorded(self, run_line, width=80, height=25):
        """A session whose sh records around run_line the tty modes (stty -g, in the files
        before and after) and its exit status (rc), then stays. run_line may name the
        directory of these files as "$out". Gives (session, that directory)."""
        out = os.path.join(self.directory, f"pane{self.count + 1}")
        os.mkdir(out)
        path = os.path.join(out, "run.sh")
        with open(path, "w") as f:
            f.write(f"out='{out}'\n"
                    f"stty -g > \"$out/before\"\n"
                    f"{run_line}\n"
                    f"echo $? > \"$out/rc\"\n"
                    f"stty -g > \"$out/after\"\n"
                    f"exec sleep 600\n")
        return self.session(f"sh '{path}'", width, height), out

    def close(self):
        self.run("kill-server", check=False)


def exit_status(out):
    """The exit status that a recorded session wrote, as text, or None before it ends."""
    return read_text(os.path.join(out, "rc"))


def tty_modes(out):
    """The tty modes that a recorded session read before its run line and after it (waited for)."""
    after = wait_for(lambda: read_text(os.path.join(out, "after")))
    return read_text(os.path.join(out, "before")), after


class Session:
    """One session of a Tmux server."""

    def __init__(self, server, name, command, width, height):
        self.server = server
        self.name = name
        self.width = width
        self.height = height
        command = [command] if isinstance(command, str) else list(command)
        server.new_session(name, "-x", str(width), "-y", str(height), *command)

    def tmux(self, *args):
        return self.server.run(*args)

    def keys(self, *names):
        self.tmux("send-keys", "-t", self.name, *names)

    def type(self, text):
        """Types text literally, then Enter."""
        self.tmux("send-keys", "-t", self.name, "-l", text)
        self.keys("Enter")

    def capture(self, *options):
        return self.tmux("capture-pane", "-p", *options, "-t", self.name)

    def screen(self):
        """The cells of the pane (see parse_screen)."""
        return parse_screen(self.capture("-e", "-N"), self.width, self.height)

    def text(self):
        return [row_text(r) for r in self.screen()]

    def display(self, format):
        return self.tmux("display", "-p", "-t", self.name, format).strip()

    def resize(self, width, height):
        self.tmux("resize-window", "-t", self.name, "-x", str(width), "-y", str(height))

    def close(self):
        self.server.run("kill-session", "-t", self.name, check=False)
