#!/usr/bin/env python3
"""Reads `tmux capture-pane -p -e` from stdin and prints one line per pane row: '*' when a
character of the row is shown in the menu's highlight colour (light green, colour 10), else
' ', then '|' and the row's text without trailing blanks."""
import re
import sys

SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER = re.compile(r"\x1b(\[[0-9;?]*[A-Za-z]|[()][0-9A-Za-z]|[=>])")


def foreground_after(params, fg):
    codes = [int(p) if p else 0 for p in re.split("[;:]", params)] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0 or c == 39:
            fg = None
        elif 30 <= c <= 37:
            fg = c - 30
        elif 90 <= c <= 97:
            fg = c - 90 + 8
        elif c == 38 and i + 2 < len(codes) and codes[i + 1] == 5:
            fg = codes[i + 2]
            i += 2
        elif c == 38 and i + 4 < len(codes) and codes[i + 1] == 2:
            i += 4
        elif c == 48 and i + 2 < len(codes) and codes[i + 1] == 5:
            i += 2
        elif c == 48 and i + 4 < len(codes) and codes[i + 1] == 2:
            i += 4
        i += 1
    return fg


def main():
    fg = None
    for raw in sys.stdin.read().split("\n"):
        text = []
        lit = False
        pos = 0
        while pos < len(raw):
            m = SGR.match(raw, pos)
            if m:
                fg = foreground_after(m.group(1), fg)
                pos = m.end()
                continue
            m = OTHER.match(raw, pos)
            if m:
                pos = m.end()
                continue
            ch = raw[pos]
            text.append(ch)
            if fg == 10 and not ch.isspace():
                lit = True
            pos += 1
        print(("*" if lit else " ") + "|" + "".join(text).rstrip())


if __name__ == "__main__":
    main()
