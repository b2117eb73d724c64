#!/usr/bin/env python3
"""Asks the terminal it runs in what it is and what it does, before the program starts, and
keeps the raw answers: what the console can learn at start-up, terminal by terminal.

    probe.py OUT.json

Each group of queries is followed by primary device attributes (CSI c), which every terminal
here answers, in order, after the others: its answer ends the group's wait (1 s at most). The
answers are kept as written, with ESC, BEL and the other control bytes spelled out. The
environment as seen inside the terminal goes beside them.
"""
import json
import os
import re
import select
import sys
import termios
import time
import tty

ESC = "\x1b"
CSI = ESC + "["
OSC = ESC + "]"
DCS = ESC + "P"
ST = ESC + "\\"
BEL = "\x07"

PRIMARY_ATTRIBUTES = CSI + "c"  # DA1: the sentinel after each group
PRIMARY_ANSWER = re.compile(rb"\x1b\[\?[0-9;]*c")  # DA1's answer, which no other query gives
PROBE_COLOUR = "rgb:ff/00/ff"  # magenta, which colour 2 (green) is never by default
WAIT = 1.0  # seconds at most for one group's answers

# Variables that tell a terminal, a multiplexer, a remote session or the locale apart.
ENVIRONMENT = (
    "TERM", "COLORTERM", "TERM_PROGRAM", "TERM_PROGRAM_VERSION", "VTE_VERSION",
    "KONSOLE_VERSION", "KONSOLE_DBUS_SESSION", "KITTY_WINDOW_ID", "ALACRITTY_WINDOW_ID",
    "ALACRITTY_LOG", "MLTERM", "XTERM_VERSION", "WINDOWID", "COLORFGBG", "TMUX", "STY",
    "SSH_CONNECTION", "SSH_TTY", "LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE",
)

# The groups, in the order asked: a name and what is written.
QUERIES = (
    ("primary attributes", ""),  # DA1 alone: its own answer is the sentinel
    ("secondary attributes", CSI + ">c"),
    ("version", CSI + ">q"),  # XTVERSION
    ("colour 2", OSC + "4;2;?" + BEL),
    ("colour 2 after a change", OSC + "4;2;" + PROBE_COLOUR + BEL + OSC + "4;2;?" + BEL),
    ("cursor colour", OSC + "12;?" + BEL),
    ("cursor shape", DCS + "$q q" + ST),  # DECRQSS for DECSCUSR
    ("title", CSI + "21t"),
    ("one glyph at 1,1", CSI + "1;1H" + "\u2500" + CSI + "6n"),  # 3 bytes: one cell or three
    # U+2500's last two bytes are C1 controls in Latin-1, which show nothing: there it takes one
    # cell even where UTF-8 is not decoded. U+00E9's second byte is a Latin-1 letter.
    ("a 2-byte glyph at 1,1", CSI + "1;1H" + "\u00e9" + CSI + "6n"),
)


def spelled(data):
    """Bytes with their control bytes named, as the answers tables show them."""
    names = {0x1B: "ESC", 0x07: "BEL", 0x9C: "ST8", 0x90: "DCS8", 0x9D: "OSC8", 0x9B: "CSI8"}
    text = []
    for byte in data:
        if byte in names:
            text.append(names[byte])
        elif byte < 0x20 or byte == 0x7F or byte >= 0x80:
            text.append(f"\\x{byte:02x}")
        else:
            text.append(chr(byte))
    return "".join(text)


def ask(fd, query):
    """Writes one group and DA1, reads until DA1's answer or the wait ends: the answers before
    DA1's, whether DA1 came, and how long it took."""
    start = time.monotonic()
    os.write(fd, (query + PRIMARY_ATTRIBUTES).encode())
    got = b""
    while True:
        left = WAIT - (time.monotonic() - start)
        if left <= 0:
            return got, False, WAIT
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            return got, False, time.monotonic() - start
        got += chunk
        found = PRIMARY_ANSWER.search(got)
        if found:
            # DA1 alone is its own answer; after a group, the group's answers are what came before.
            answer = got if not query else got[:found.start()] + got[found.end():]
            return answer, True, time.monotonic() - start


def reported_colour(answer):
    match = re.search(rb"\x1b\]4;2;(rgb:[0-9a-fA-F/]+)", answer)
    return match.group(1).decode() if match else None


def main():
    out = sys.argv[1]
    fd = os.open("/dev/tty", os.O_RDWR)
    saved = termios.tcgetattr(fd)
    answers = {}
    try:
        tty.setraw(fd)
        for name, query in QUERIES:
            got, sentinel, seconds = ask(fd, query)
            answers[name] = {"asked": spelled(query.encode()), "answer": spelled(got),
                             "sentinel": sentinel, "ms": round(seconds * 1000)}
        # Colour 2 back as it was reported, else to the terminal's own.
        before = reported_colour(answers["colour 2"]["answer"].replace("ESC", "\x1b").encode())
        os.write(fd, (OSC + "4;2;" + before + BEL if before else OSC + "104;2" + BEL).encode())
        ask(fd, "")
        os.write(fd, (CSI + "H" + CSI + "2J").encode())
    finally:
        termios.tcsetattr(fd, termios.TCSAFLUSH, saved)
        os.close(fd)
    environment = {k: os.environ[k] for k in ENVIRONMENT if k in os.environ}
    with open(out, "w") as f:
        json.dump({"answers": answers, "environment": environment}, f, indent=1)


if __name__ == "__main__":
    main()
