"""The terminal output in a real terminal: vt_probe prints, wraps, scrolls past the last row
and colours text in an 80x25 tmux pane; the pane (read back with capture-pane) must show what
a console model holds after the same calls, and the rows scrolled off must be in the pane's
history."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

LOW_GLYPHS = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
              "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")


def glyph(b):
    if b < 0x20:
        return LOW_GLYPHS[b]
    if b == 0x7F:
        return "\u2302"
    return bytes([b]).decode("cp437")


def expected_row(data, attrs):
    """The characters and attributes a terminal shows for a model row: well-formed UTF-8
    (from U+00A0 on) as text, every other byte as its code page 437 glyph."""
    chars, out_attrs, i = [], [], 0
    while i < len(data):
        for n in (4, 3, 2):
            try:
                ch = data[i:i + n].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1 and ord(ch) >= 0xA0 and data[i] >= 0xC2:
                chars.append(ch)
                out_attrs.append(attrs[i])
                i += n
                break
        else:
            chars.append(glyph(data[i]))
            out_attrs.append(attrs[i])
            i += 1
    while len(chars) < len(data):
        chars.append(" ")
        out_attrs.append(7)
    return chars, out_attrs


def ansi_to_console(c):
    return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2)


def parse_capture_row(line):
    """Characters and console attributes of one row of capture-pane -e output."""
    chars, attrs = [], []
    fg, bg = 7, 0
    for m in re.finditer(r"\x1b\[([0-9;]*)m|(.)", line):
        if m.group(2) is not None:
            chars.append(m.group(2))
            attrs.append(fg | bg << 4)
            continue
        for p in [int(x) if x else 0 for x in m.group(1).split(";")]:
            if p == 0:
                fg, bg = 7, 0
            elif p == 39:
                fg = 7
            elif p == 49:
                bg = 0
            elif 30 <= p <= 37:
                fg = ansi_to_console(p - 30)
            elif 90 <= p <= 97:
                fg = 8 + ansi_to_console(p - 90)
            elif 40 <= p <= 47:
                bg = ansi_to_console(p - 40)
            elif 100 <= p <= 107:
                bg = 8 + ansi_to_console(p - 100)
    return chars, attrs


def main():
    bin_dir = os.environ.get("DIRPICK_BIN_DIR", "")
    probe = os.path.join(bin_dir, "vt_probe")
    if not shutil.which("tmux") or not os.access(probe, os.X_OK):
        print("skipped: needs tmux and vt_probe")
        return 77
    work = tempfile.mkdtemp(prefix="vt_terminal_test.")
    socket = os.path.join(work, "tmux.sock")
    dump = os.path.join(work, "model.txt")
    tmux = ["tmux", "-S", socket, "-f", "/dev/null"]
    try:
        subprocess.run(tmux + ["new-session", "-d", "-s", "vt", "-x", "80", "-y", "25",
                               f"'{probe}' '{dump}'; sleep 60"], check=True)
        deadline = time.time() + 20
        while not (os.path.exists(dump) and open(dump).read().startswith("") and
                   open(dump).read().rstrip().split("\n")[-1].startswith("cursor")):
            if time.time() > deadline:
                print("FAIL: the probe wrote no model dump")
                return 1
            time.sleep(0.1)
        time.sleep(0.5)
        screen = subprocess.run(tmux + ["capture-pane", "-p", "-e", "-N", "-t", "vt"], check=True,
                                capture_output=True, text=True).stdout.split("\n")
        history = subprocess.run(tmux + ["capture-pane", "-p", "-S", "-100", "-E", "-1", "-t", "vt"],
                                 check=True, capture_output=True, text=True).stdout
        cursor = subprocess.run(tmux + ["display", "-p", "-t", "vt", "#{cursor_x} #{cursor_y}"], check=True,
                                capture_output=True, text=True).stdout.split()
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)

    lines = open(dump).read().rstrip("\n").split("\n")
    failures = []
    screen_text = []
    for y, line in enumerate(lines[:25]):
        data_hex, attr_hex = line.split(" ")
        data = bytes.fromhex(data_hex)
        attrs = list(bytes.fromhex(attr_hex))
        want_chars, want_attrs = expected_row(data, attrs)
        got_chars, got_attrs = parse_capture_row(screen[y])
        got_chars += [" "] * (80 - len(got_chars))
        got_attrs += [7] * (80 - len(got_attrs))
        screen_text.append("".join(got_chars))
        if got_chars[:80] != want_chars[:80]:
            failures.append(f"row {y}: shows {''.join(got_chars)!r}, model {''.join(want_chars)!r}")
            continue
        for x, ch in enumerate(want_chars[:80]):
            if ch != " " and got_attrs[x] != want_attrs[x]:
                failures.append(f"row {y} col {x}: attribute {got_attrs[x]:#x}, model {want_attrs[x]:#x}")
                break
    want_cursor = lines[25].split()[1:]
    if cursor != want_cursor:
        failures.append(f"cursor at {cursor}, model {want_cursor}")
    shown = "\n".join(screen_text)
    for i in range(1, 31):
        name = f"line {i:02d}"
        if name not in shown and name not in history:
            failures.append(f"{name} is neither on the screen nor in the history")
    if "line 01" in shown:
        failures.append("nothing scrolled off the screen")
    for f in failures:
        print("FAIL:", f)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
