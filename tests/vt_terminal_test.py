"""The terminal output in a real terminal: vt_probe prints, wraps, scrolls past the last row
and colours text in an 80x25 tmux pane; the pane (read back with capture-pane) must show what
a console model holds after the same calls, and the rows scrolled off must be in the pane's
history."""

import os
import shutil
import sys
import tempfile
import time
import unittest

from e2e_support import BIN_DIR, Suite, Tmux, fail, main, read_bytes, wait_for

PROBE = os.path.join(BIN_DIR, "vt_probe")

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


def console_colour(sgr, base, default):
    """The console colour of an SGR colour code: base + 0-7 normal, base + 60-67 bright."""
    if sgr is None:
        return default
    if sgr >= base + 60:
        return 8 + ansi_to_console(sgr - base - 60)
    return ansi_to_console(sgr - base)


def console_row(cells):
    """Characters and console attributes of one row of parse_screen cells."""
    return ([c for c, _, _ in cells],
            [console_colour(fg, 30, 7) | console_colour(bg, 40, 0) << 4 for _, fg, bg in cells])


def dump_complete(dump):
    data = read_bytes(dump)
    return data is not None and data.decode().rstrip().split("\n")[-1].startswith("cursor")


def test_screen_shows_the_model():
    work = tempfile.mkdtemp(prefix="vt_terminal_test.")
    dump = os.path.join(work, "model.txt")
    server = Tmux(work)
    try:
        session = server.session(f"'{PROBE}' '{dump}'; sleep 60", 80, 25, name="vt")
        if not wait_for(lambda: dump_complete(dump), seconds=20, interval=0.1):
            fail("the probe wrote no model dump")
            return
        time.sleep(0.5)
        screen = session.screen()
        history = session.capture("-S", "-100", "-E", "-1")
        cursor = session.display("#{cursor_x} #{cursor_y}").split()
    finally:
        server.close()

    lines = open(dump).read().rstrip("\n").split("\n")
    screen_text = []
    for y, line in enumerate(lines[:25]):
        data_hex, attr_hex = line.split(" ")
        data = bytes.fromhex(data_hex)
        attrs = list(bytes.fromhex(attr_hex))
        want_chars, want_attrs = expected_row(data, attrs)
        got_chars, got_attrs = console_row(screen[y])
        screen_text.append("".join(got_chars))
        if got_chars[:80] != want_chars[:80]:
            fail(f"row {y}: shows {''.join(got_chars)!r}, model {''.join(want_chars)!r}")
            continue
        for x, ch in enumerate(want_chars[:80]):
            if ch != " " and got_attrs[x] != want_attrs[x]:
                fail(f"row {y} col {x}: attribute {got_attrs[x]:#x}, model {want_attrs[x]:#x}")
                break
    want_cursor = lines[25].split()[1:]
    if cursor != want_cursor:
        fail(f"cursor at {cursor}, model {want_cursor}")
    shown = "\n".join(screen_text)
    for i in range(1, 31):
        name = f"line {i:02d}"
        if name not in shown and name not in history:
            fail(f"{name} is neither on the screen nor in the history")
    if "line 01" in shown:
        fail("nothing scrolled off the screen")
    shutil.rmtree(work, ignore_errors=True)


class VtTerminalTest(Suite):
    tools = ("tmux",)
    cases = (test_screen_shows_the_model,)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.access(PROBE, os.X_OK):
            raise unittest.SkipTest("vt_probe is not built")


if __name__ == "__main__":
    sys.exit(main())
